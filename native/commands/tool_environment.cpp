/*
 * Puts the app's bin folder on the user's PATH and clears yt-dlp's cache folders, each answering a
 * short text that the two command bodies pass to reply_value. add_to_user_path resolves the app
 * paths and hands the bin folder, with trailing slashes trimmed, to the platform PATH helper.
 * clear_ytdlp_cache removes the app's own cache folder and recreates it empty, then removes the
 * default one under the XDG cache home, keeping a label for each folder it actually removed.
 */
#include "commands/tool_environment.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "platform/desktop_entry.h"
#include "platform/user_path.h"

namespace quorvex {

// The words the cache labels use for this platform's per-user cache folder.
constexpr char kUserCacheLabel[] = "XDG cache";

Result<std::string> add_to_user_path() {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  return add_to_user_path(paths.value());
}

Result<std::string> add_to_user_path(const AppPaths& paths) {
  // A portable copy travels between machines; its folder does not belong on this one's PATH.
  if (paths.is_portable) return std::string("Portable mode does not modify User PATH");
  std::string bin = paths.bin_dir;
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  auto change = platform::add_to_user_path(bin);
  if (!change) return change.failure();
  return std::string(change.value() == platform::UserPathChange::Added ? "Added to User PATH"
                                                                       : "Already in User PATH");
}

Result<bool> remove_dir_if_exists(const std::string& path) {
  struct stat info;
  // Any stat failure, not only a missing path, counts as nothing to remove and answers false
  // rather than a failure.
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto removal_failure = [&](int error) {
    return fail(fmt::format("Failed to remove {}: {}", utf8_lossy(path), os_error(error)));
  };
  // stat follows links, so only a path that resolves to something other than a folder ends up
  // here; ENOTDIR gives that failure a readable reason.
  if (!S_ISDIR(info.st_mode)) return removal_failure(ENOTDIR);
  // A link to a folder goes as a link: what it points to is not the cache's to delete.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return removal_failure(error.value());
  return true;
}

Result<std::string> clear_ytdlp_cache() {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  std::vector<std::string> labels;
  const std::string& own = paths.value().ytdlp_cache_dir;
  auto removed = remove_dir_if_exists(own);
  if (!removed) return removed.failure();
  if (removed.value()) {
    labels.push_back(fmt::format("app cache ({})", utf8_lossy(own)));
    // Only a cache that was removed is recreated, so a folder that was never there stays absent; a
    // nonzero answer is the error that os_error turns into text.
    if (const int error = create_directories(own)) {
      return fail(fmt::format("Failed to recreate {}: {}", utf8_lossy(own), os_error(error)));
    }
  }
  const std::string user = platform::xdg_cache_home() + "/yt-dlp";
  removed = remove_dir_if_exists(user);
  if (!removed) return removed.failure();
  if (removed.value()) labels.push_back(fmt::format("{} ({})", kUserCacheLabel, utf8_lossy(user)));

  if (labels.empty()) return std::string("No yt-dlp cache folders were found");
  std::string text = "Cleared ";
  // Labels are joined with "; ", so removing both folders gives "Cleared app cache (...); XDG
  // cache (...)".
  for (size_t i = 0; i < labels.size(); ++i) text += (i ? "; " : "") + labels[i];
  return text;
}

Result<nlohmann::ordered_json> add_to_user_path_command(App&, const Args&) {
  return reply_value(add_to_user_path());
}

Result<nlohmann::ordered_json> clear_ytdlp_cache_command(App&, const Args&) {
  return reply_value(clear_ytdlp_cache());
}

}  // namespace quorvex
