/*
 * Downloads an application update into the updates folder and keeps it only if its SHA-256 digest
 * matches the one published in a checksum list. download_and_verify_app_update checks the asset
 * name and the destination, then fetches the list within the given limits and picks the expected
 * digest through find_checksum_for_asset. It then downloads, hashes and renames the file into
 * place, and makes an AppImage runnable. The command form takes the updates folder from the
 * resolved application paths, so the destination must lie directly in that folder.
 */
#include "commands/app_update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commands/release_client.h"
#include "commands/tool_download.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

// Strips only ASCII blanks (space, tab, CR, LF, VT, FF) from both ends; other Unicode spaces stay
// part of the text.
std::string_view trim_white(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The (name, digest) readings of one line: "name: digest", then "digest name".
std::vector<std::pair<std::string, std::string>> readings_of(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> readings;
  // Both readings are tried for every line, so a line in either format can match; the wrong
  // reading of a line only yields a name that no candidate equals.
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    readings.emplace_back(http::lower_ascii(std::string(trim_white(line.substr(0, colon)))),
                          std::string(trim_white(line.substr(colon + 1))));
  }
  // In the coreutils form the digest runs to the first blank and the name is the next word, with a
  // leading '*' (binary-mode marker) dropped, so "AB12  *Q.AppImage" yields ("q.appimage",
  // "AB12").
  const size_t hash_end = line.find_first_of(" \t\v\f");
  if (hash_end != std::string_view::npos) {
    std::string_view rest = trim_white(line.substr(hash_end));
    rest = rest.substr(0, rest.find_first_of(" \t\v\f"));
    while (rest.starts_with('*')) rest.remove_prefix(1);
    readings.emplace_back(http::lower_ascii(std::string(rest)),
                          std::string(line.substr(0, hash_end)));
  }
  return readings;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves links and dot segments; any failure, a missing path included, answers none, which
// directly_inside treats as not inside.
std::optional<std::string> canonical(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved.string();
}

// Whether `path` names an entry directly inside `folder`, links in the folder's path resolved.
bool directly_inside(const std::string& path, const std::string& folder) {
  const std::string name = file_name_of(path);
  // A name of . or .. would let the parent comparison pass while naming the folder itself or its
  // parent.
  if (name.empty() || name == "." || name == "..") return false;
  const auto parent = canonical(parent_path(path));
  const auto expected = canonical(folder);
  return parent && expected && *parent == *expected;
}

Status check_asset_name(const std::string& name) {
  // The three-character string is built with an explicit length so that NUL is among the refused
  // characters; a plain literal would end at it.
  if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos) {
    return fail(fmt::format("Refusing the release file name \"{}\": it must be a plain file name",
                            utf8_lossy(name)));
  }
  return {};
}

bool ends_with_ignoring_case(const std::string& text, std::string_view suffix) {
  // Only the text is lowered, so the suffix must be passed in lower case.
  return text.size() >= suffix.size() &&
         http::lower_ascii(text.substr(text.size() - suffix.size())) == suffix;
}

// Opened without following links, so only the regular file just verified can become runnable.
Status make_executable(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return fail(os_error(errno));
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
  // A directory, device or other non-regular file opened here is refused rather than changed.
  if (!S_ISREG(info.st_mode)) return fail(os_error(EINVAL));
  if (::fchmod(file.get(), 0755) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

std::optional<std::string> find_checksum_for_asset(std::string_view checksum_list,
                                                   const std::vector<std::string>& candidates) {
  std::vector<std::string> wanted;
  for (const std::string& candidate : candidates) wanted.push_back(http::lower_ascii(candidate));
  std::optional<std::string> remembered;
  // The remembered rank starts past the last candidate. With candidates {"a.AppImage",
  // "b.AppImage"}, a line for b is remembered at rank 1, and a later line for a returns at once.
  size_t remembered_rank = wanted.size();
  size_t start = 0;
  // Using <= gives a last line without a trailing line feed its turn. A list ending in a line feed
  // only adds an empty line, which has no readings, and start moves past each feed, so the loop
  // ends.
  while (start <= checksum_list.size()) {
    size_t end = checksum_list.find('\n', start);
    if (end == std::string_view::npos) end = checksum_list.size();
    const std::string_view line = trim_white(checksum_list.substr(start, end - start));
    start = end + 1;
    for (const auto& [name, digest] : readings_of(line)) {
      if (digest.empty() || name.empty()) continue;
      // Ranks at or past the remembered one are skipped, so among lines for the same candidate the
      // first one wins.
      for (size_t rank = 0; rank < wanted.size() && rank < remembered_rank; ++rank) {
        if (name != wanted[rank]) continue;
        // The first candidate cannot be bettered, so its first match returns at once, lowercased
        // like every answered digest.
        if (rank == 0) return http::lower_ascii(digest);
        remembered = http::lower_ascii(digest);
        remembered_rank = rank;
      }
    }
  }
  return remembered;
}

Status move_download_into_place(const std::string& source, const std::string& destination) {
  const std::string folder = parent_path(destination);
  // An empty parent, as with a bare file name, skips folder creation.
  if (const int error = folder.empty() ? 0 : create_directories(folder))
    return fail(os_error(error));
  struct stat info;
  // lstat inspects the entry itself, not a link's target; a directory here gets a readable failure
  // before rename is tried.
  if (::lstat(destination.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return fail("Destination is a directory, not a file: " + utf8_lossy(destination));
  }
  // rename() replaces a file in one step; deleting it first would leave nothing at the
  // destination if the rename then failed.
  if (::rename(source.c_str(), destination.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<std::string> download_and_verify_app_update(App& app, const AppUpdateRequest& request,
                                                   const std::string& updates_dir,
                                                   const ChecksumListLimits& limits) {
  if (auto checked = check_asset_name(request.asset_name); !checked) return checked.failure();
  if (auto checked = check_path(request.dest); !checked) return checked.failure();
  // The folder is created first because directly_inside resolves it and answers false for a
  // missing path.
  if (const int error = create_directories(updates_dir)) return fail(os_error(error));
  if (!directly_inside(request.dest, updates_dir)) {
    return fail(fmt::format("Refusing to save the update as {}: updates are saved only in {}",
                            utf8_lossy(request.dest), utf8_lossy(updates_dir)));
  }

  ReleaseRequest list_request{
      request.checksum_url,
      "text/plain, */*",
      limits.connect_timeout,
      limits.total_timeout,
      limits.max_bytes,
      [&](long status) {
        return fail(fmt::format("HTTP {}: {}", http_status_text(status), request.checksum_url));
      }};
  // The list is fetched and the digest found before the download, so a release without a matching
  // checksum costs no download.
  auto list = fetch_release_body(list_request);
  if (!list) return list.failure();
  const auto expected = find_checksum_for_asset(utf8_lossy(list.value()),
                                                {request.asset_name, file_name_of(request.dest)});
  if (!expected) return fail("Checksum not found for " + request.asset_name);

  auto downloaded = download_with_retries(app, "app-update", request.url, request.dest);
  if (!downloaded) return downloaded.failure();
  auto actual = sha256_file(downloaded.value());
  if (!actual) return actual.failure();
  // The expected digest was lowercased by find_checksum_for_asset before this exact text
  // comparison.
  if (actual.value() != *expected) {
    ::unlink(downloaded.value().c_str());
    return fail(fmt::format("Checksum mismatch for {} (expected {}, got {})", request.asset_name,
                            *expected, actual.value()));
  }
  // The verified file reaches dest only through this rename, after the digest matched.
  if (auto moved = move_download_into_place(downloaded.value(), request.dest); !moved)
    return moved.failure();
  // Only an AppImage is given execute permission; other assets keep the mode they were written
  // with.
  if (ends_with_ignoring_case(request.dest, ".appimage")) {
    if (auto runnable = make_executable(request.dest); !runnable) return runnable.failure();
  }
  return request.dest;
}

Result<json> download_and_verify_app_update_command(App& app, const Args& args) {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  return reply_value(download_and_verify_app_update(
      app,
      AppUpdateRequest{args.text("url"), args.text("dest"), args.text("checksumUrl"),
                       args.text("assetName")},
      paths.value().updates_dir));
}

}  // namespace quorvex
