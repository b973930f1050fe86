#pragma once

// One updater per managed tool: where its Linux build is published, how its published checksum
// is found, and how the published file becomes the executables in a folder. Each answers nothing
// on success or one failure text, and reports its steps as "download-progress" under the tool id.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace quorvex {

Status update_ytdlp_at(App& app, const std::string& target_dir, bool nightly);
Status update_ffmpeg_at(App& app, const std::string& target_dir, bool nightly);
Status update_aria2_at(App& app, const std::string& target_dir);
Status update_deno_at(App& app, const std::string& target_dir);

// The yt-dlp asset for this machine: the zipapp "yt-dlp" when the first python3 on `search_path`
// reports version 3.9 or newer (the zipapp runs on it), else the self-contained "yt-dlp_linux".
std::string ytdlp_asset_name(const std::string& search_path);

struct ReleaseAsset {
  std::string name;
  std::string url;
};

// The FFmpeg archive a release description offers: a ".tar.xz" whose name tokens (split at "-"
// and "_") hold "linux64" and "gpl" but not "shared"; nightly takes the "master" build, stable
// the newest release-branch build ("n7.1" beats "n6.1"). Names holding a path separator, ".." or
// control characters are passed over. None when nothing qualifies.
std::optional<ReleaseAsset> pick_ffmpeg_asset(const nlohmann::ordered_json& release, bool nightly);

// The asset named exactly `name`, when the description offers it with a text URL.
std::optional<ReleaseAsset> find_release_asset(const nlohmann::ordered_json& release,
                                               const std::string& name);

}  // namespace quorvex
