#pragma once

// Small requests to the release sources of the tools: release descriptions (JSON), version files
// and checksum lists. Each answers the whole body, bounded in size and time, or one failure text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"

namespace quorvex {

// The hosts that publish the tools. Each can be moved by an environment variable (a base URL
// such as "https://api.github.com"; tests point them at a stand-in on 127.0.0.1); every request
// still passes the client's address rules, so only https, or plain http to this computer, works.
enum class ReleaseHost {  // in the order of the settings table in release_client.cpp
  GitHubWeb,              // QUORVEX_GITHUB_URL: release downloads
  GitHubApi,              // QUORVEX_GITHUB_API_URL: release descriptions
  FfmpegVersions,         // QUORVEX_FFMPEG_VERSION_URL: the FFmpeg build provider's version files
  DenoDownloads,          // QUORVEX_DENO_URL: Deno's "release-latest.txt"
};

// The base URL of a host, without a trailing "/".
std::string release_host_url(ReleaseHost host);

// "Quorvex/" and the application's version.
std::string tool_user_agent();

struct ReleaseRequest {
  std::string url;
  std::string accept;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
  std::size_t max_bytes;
  // Words the failure of a status outside 2xx; the default is "HTTP {code} {reason}".
  std::function<Failure(long status)> on_error_status;
};

inline constexpr char kGitHubJson[] = "application/vnd.github+json";

// GETs the URL with the tool User-Agent and the given Accept header and answers the body.
Result<std::string> fetch_release_body(const ReleaseRequest& request);

// Reads a JSON body; nesting beyond the host's JSON depth limit is refused, so a hostile
// description cannot exhaust the stack.
Result<nlohmann::ordered_json> parse_release_json(const std::string& body);

}  // namespace quorvex
