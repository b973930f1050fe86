/*
 * Works out where the program keeps its data: beside the executable when a portable marker sits
 * there, otherwise in the per-user data folder, with fixed subfolders derived from that one data
 * folder. The unchecked resolvers only compute names, while resolve_app_paths also creates the
 * folders. The overloads without an argument start from the executable's folder, read through
 * /proc/self/exe. to_json hands the result to the front end as text.
 */
#include "config/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

std::string home_dir() {
  // Only an absolute HOME is used. Otherwise the home comes from the password database, and a
  // failed lookup, including an entry larger than the 16 KiB buffer, yields an empty string that
  // callers treat as no home.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "";
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const AppPaths& paths) {
  // Folder names are bytes on Linux; the front end gets them as text, invalid bytes replaced.
  json = nlohmann::ordered_json{
      {"isPortable", paths.is_portable},
      {"appDir", utf8_lossy(paths.app_dir)},
      {"dataDir", utf8_lossy(paths.data_dir)},
      {"stateDir", utf8_lossy(paths.state_dir)},
      {"binDir", utf8_lossy(paths.bin_dir)},
      {"thumbnailsDir", utf8_lossy(paths.thumbnails_dir)},
      {"archiveDir", utf8_lossy(paths.archive_dir)},
      {"updatesDir", utf8_lossy(paths.updates_dir)},
      {"cacheDir", utf8_lossy(paths.cache_dir)},
      {"ytdlpCacheDir", utf8_lossy(paths.ytdlp_cache_dir)},
      {"markerPath", utf8_lossy(paths.marker_path)},
  };
}

Result<std::string> executable_dir() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut short. The loop then retries with twice the space (4096, 8192, ...); errno
    // is read right after a failure.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(os_error(errno));
    if (static_cast<size_t>(length) < buffer.size()) {
      const std::string parent = parent_path(std::string(buffer.data(), length));
      // A parent that comes back empty or equal to the link text leaves no folder to use, so this
      // fails rather than returning it.
      if (parent.empty() || parent == std::string(buffer.data(), length)) {
        return fail("Executable directory is unavailable");
      }
      return parent;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool has_portable_marker(const std::string& dir) {
  struct stat info;
  return ::stat(join_path(dir, kPortableMarkerName).c_str(), &info) == 0;
}

Result<std::string> user_data_dir() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return join_path(xdg, kAppIdentifier);
  }
  const std::string home = home_dir();
  if (home.empty()) return fail("Data folder is unavailable: no home folder is known");
  return join_path(join_path(home, ".local/share"), kAppIdentifier);
}

Result<AppPaths> resolve_app_paths_unchecked(const std::string& app_dir) {
  AppPaths paths;
  paths.app_dir = app_dir;
  paths.is_portable = has_portable_marker(app_dir);
  // A portable install keeps all data under the executable's folder, so no home or XDG lookup is
  // made and this branch cannot fail.
  if (paths.is_portable) {
    paths.data_dir = join_path(app_dir, "portable-data");
  } else {
    auto data_dir = user_data_dir();
    if (!data_dir) return data_dir.failure();
    paths.data_dir = data_dir.value();
  }
  paths.state_dir = join_path(paths.data_dir, "state");
  paths.bin_dir = join_path(paths.data_dir, "bin");
  paths.thumbnails_dir = join_path(paths.data_dir, "thumbnails");
  paths.archive_dir = join_path(paths.data_dir, "download-archive");
  paths.updates_dir = join_path(paths.data_dir, "updates");
  paths.cache_dir = join_path(paths.data_dir, "cache");
  paths.ytdlp_cache_dir = join_path(paths.cache_dir, "yt-dlp");
  // The marker path is filled in even when no marker exists, so it names where one would go.
  paths.marker_path = join_path(app_dir, kPortableMarkerName);
  return paths;
}

Result<AppPaths> resolve_app_paths_unchecked() {
  auto app_dir = executable_dir();
  if (!app_dir) return app_dir.failure();
  return resolve_app_paths_unchecked(app_dir.value());
}

Result<AppPaths> resolve_app_paths(const std::string& app_dir) {
  auto resolved = resolve_app_paths_unchecked(app_dir);
  if (!resolved) return resolved;
  const AppPaths& paths = resolved.value();
  // The folders are created in this order, data first. A failure returns that folder's name, with
  // invalid bytes replaced, and the OS error text, and leaves any folders already created in
  // place.
  for (const std::string* dir :
       {&paths.data_dir, &paths.state_dir, &paths.bin_dir, &paths.thumbnails_dir,
        &paths.archive_dir, &paths.updates_dir, &paths.cache_dir, &paths.ytdlp_cache_dir}) {
    if (const int error = create_directories(*dir)) {
      return fail("Failed to create " + utf8_lossy(*dir) + ": " + os_error(error));
    }
  }
  return resolved;
}

Result<AppPaths> resolve_app_paths() {
  auto app_dir = executable_dir();
  if (!app_dir) return app_dir.failure();
  return resolve_app_paths(app_dir.value());
}

}  // namespace quorvex
