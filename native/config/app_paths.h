#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvex {

inline constexpr const char* kAppIdentifier = "com.tivon.quorvex";
inline constexpr const char* kPortableMarkerName = "Quorvex.portable.json";

struct AppPaths {
  bool is_portable = false;
  std::string app_dir;
  std::string data_dir;
  std::string state_dir;
  std::string bin_dir;
  std::string thumbnails_dir;
  std::string archive_dir;
  std::string updates_dir;
  std::string cache_dir;
  std::string ytdlp_cache_dir;
  std::string marker_path;

  bool operator==(const AppPaths&) const = default;
};

void to_json(nlohmann::ordered_json& json, const AppPaths& paths);

Result<std::string> executable_dir();

// Whether anything named "Quorvex.portable.json" sits in `dir`; any error reads as absent.
bool has_portable_marker(const std::string& dir);

// The per-user data folder: $XDG_DATA_HOME/com.tivon.quorvex, or ~/.local/share/... without it.
Result<std::string> user_data_dir();

// Resolves the folders from the running executable's folder; creates nothing.
Result<AppPaths> resolve_app_paths_unchecked();
// The same resolution from a given executable folder.
Result<AppPaths> resolve_app_paths_unchecked(const std::string& app_dir);

// Resolves the folders and creates them (data, state, bin, thumbnails, download-archive, updates,
// cache, cache/yt-dlp, in that order), stopping at the first one that cannot be created.
Result<AppPaths> resolve_app_paths();
Result<AppPaths> resolve_app_paths(const std::string& app_dir);

}  // namespace quorvex
