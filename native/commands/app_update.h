#pragma once

// The application's own update: the release file is downloaded beside its destination and takes
// its place only once its SHA-256 matches the release's checksum list. The front end then hands
// it to the desktop.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// The digest a checksum list gives for the first of `candidates` it names, lower-cased; a name
// earlier in the candidates wins over a later one wherever its line stands. Lines read
// "{name}: {digest}" or "{digest} {name}" (the name may carry sha256sum's "*"); names compare
// without regard to case; other lines are skipped.
std::optional<std::string> find_checksum_for_asset(std::string_view checksum_list,
                                                   const std::vector<std::string>& candidates);

// Puts a finished download at `destination` with one rename, so the destination is never gone
// in between: a directory there is refused, a file is replaced.
Status move_download_into_place(const std::string& source, const std::string& destination);

struct AppUpdateRequest {
  std::string url;
  std::string dest;
  std::string checksum_url;
  std::string asset_name;
};

// How long the checksum list may take and how large it may be; a real list is a few lines.
struct ChecksumListLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{60'000};
  std::size_t max_bytes = 1 << 20;
};

// Downloads and verifies the release file; `dest` must name a file directly in `updates_dir`.
// Answers `dest` once the verified file is there; a verified AppImage is also made executable,
// so the front end can start it.
Result<std::string> download_and_verify_app_update(App& app, const AppUpdateRequest& request,
                                                   const std::string& updates_dir,
                                                   const ChecksumListLimits& limits = {});

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> download_and_verify_app_update_command(App& app, const Args& args);

}  // namespace quorvex
