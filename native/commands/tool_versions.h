#pragma once

// The newest published version of each managed tool, one request per lookup.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// The trimmed `tag_name` of a repository's newest release ("owner/name").
Result<std::string> fetch_github_latest_tag(const std::string& repo);
// The first word of a plain-text version file at `url`.
Result<std::string> fetch_text_version(const std::string& url);

// `text` without every leading copy of `prefix` (compared exactly).
std::string strip_leading_repeated(std::string_view text, std::string_view prefix);
std::string trimmed(std::string_view text);

Result<std::string> fetch_latest_ytdlp_version(const std::optional<std::string>& channel);
Result<std::string> fetch_latest_ffmpeg_version(const std::optional<std::string>& channel);
Result<std::string> fetch_latest_aria2_version();
Result<std::string> fetch_latest_deno_version();

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> fetch_latest_ytdlp_version_command(App& app, const Args& args);
Result<nlohmann::ordered_json> fetch_latest_ffmpeg_version_command(App& app, const Args& args);
Result<nlohmann::ordered_json> fetch_latest_aria2_version_command(App& app, const Args& args);
Result<nlohmann::ordered_json> fetch_latest_deno_version_command(App& app, const Args& args);

}  // namespace quorvex
