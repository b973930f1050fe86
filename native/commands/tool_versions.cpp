/*
 * Looks up the newest published version of each managed tool and answers it as a bare version
 * text. yt-dlp and aria2 take the trimmed tag of a repository's latest release from the GitHub
 * API. FFmpeg and deno take the first word of a plain-text version file. Every request goes
 * through `lookup`, with fixed timeouts and a byte cap per kind of response, and the prefixes each
 * project puts before its numbers are stripped afterwards. The `_command` bodies hand those
 * results to `reply_value` unchanged.
 */
#include "commands/tool_versions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "commands/release_client.h"
#include "core/http_client.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// Byte caps passed with each lookup: 8 MiB for a release description, 64 KiB for a plain version
// file.
constexpr std::size_t kMaxReleaseJsonBytes = 8 << 20;
constexpr std::size_t kMaxVersionFileBytes = 64 << 10;

// An absent channel, or any text other than exactly "nightly", means the stable channel.
bool is_nightly(const std::optional<std::string>& channel) {
  return channel && *channel == "nightly";
}

// A lookup: 10 seconds to connect, 20 for the whole request.
ReleaseRequest lookup(const std::string& url, const char* accept, std::size_t max_bytes) {
  return {url, accept, 10s, 20s, max_bytes, nullptr};
}

// A tag is shown and compared as a version; one that could pass for a path is refused.
bool is_plain_tag(std::string_view tag) {
  // Refuses "/", "\\", "..", bytes below 0x20 and 0x7F, so "v1/../x" or a tag holding a newline
  // fails the lookup.
  return tag.find_first_of("/\\") == std::string_view::npos &&
         tag.find("..") == std::string_view::npos &&
         std::none_of(tag.begin(), tag.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

// Every leading copy goes: ("vvv1.2", "v") gives "1.2". The empty-prefix test is needed because
// any text starts with an empty prefix, so the loop would never end.
std::string strip_leading_repeated(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

Result<std::string> fetch_github_latest_tag(const std::string& repo) {
  const std::string url =
      fmt::format("{}/repos/{}/releases/latest", release_host_url(ReleaseHost::GitHubApi), repo);
  auto body = fetch_release_body(lookup(url, kGitHubJson, kMaxReleaseJsonBytes));
  if (!body) return body.failure();
  auto release = parse_release_json(body.value());
  if (!release) return release.failure();
  std::string tag;
  // A body that is not an object, or a `tag_name` that is absent or not a string, leaves `tag`
  // empty and fails below as missing instead of throwing.
  if (release.value().is_object()) {
    const auto found = release.value().find("tag_name");
    if (found != release.value().end() && found->is_string()) tag = found->get<std::string>();
  }
  // Trimmed before the checks, so a whitespace-only tag counts as missing.
  tag = std::string(trim_unicode_whitespace(tag));
  if (tag.empty()) return fail("Missing tag_name");
  if (!is_plain_tag(tag)) return fail("Invalid tag_name in GitHub release response");
  return tag;
}

Result<std::string> fetch_text_version(const std::string& url) {
  auto body = fetch_release_body(lookup(url, "text/plain,*/*", kMaxVersionFileBytes));
  if (!body) return body.failure();
  // Bytes that are not valid UTF-8 are decoded lossily rather than failing, and only the first
  // word is kept, so a trailing newline or further text is dropped.
  const std::string word(first_unicode_word(utf8_lossy(body.value())));
  if (word.empty()) return fail("Empty response");
  return word;
}

Result<std::string> fetch_latest_ytdlp_version(const std::optional<std::string>& channel) {
  // Nightly builds are published under a separate repository.
  auto tag = fetch_github_latest_tag(is_nightly(channel) ? "yt-dlp/yt-dlp-nightly-builds"
                                                         : "yt-dlp/yt-dlp");
  if (!tag) return tag;
  return trimmed(strip_leading_repeated(tag.value(), "v"));
}

Result<std::string> fetch_latest_ffmpeg_version(const std::optional<std::string>& channel) {
  // The ffmpeg version is the file's first word as it stands; no prefix is stripped.
  return fetch_text_version(fmt::format("{}/ffmpeg/builds/{}",
                                        release_host_url(ReleaseHost::FfmpegVersions),
                                        is_nightly(channel) ? "git-version" : "release-version"));
}

Result<std::string> fetch_latest_aria2_version() {
  auto tag = fetch_github_latest_tag("aria2/aria2");
  if (!tag) return tag;
  // "release-" is stripped before "v": "release-1.37.0" gives "1.37.0".
  return trimmed(strip_leading_repeated(strip_leading_repeated(tag.value(), "release-"), "v"));
}

Result<std::string> fetch_latest_deno_version() {
  auto word =
      fetch_text_version(release_host_url(ReleaseHost::DenoDownloads) + "/release-latest.txt");
  if (!word) return word;
  // "v2.1.4" gives "2.1.4".
  return trimmed(strip_leading_repeated(word.value(), "v"));
}

Result<nlohmann::ordered_json> fetch_latest_ytdlp_version_command(App&, const Args& args) {
  return reply_value(fetch_latest_ytdlp_version(args.text_or_null("channel")));
}

Result<nlohmann::ordered_json> fetch_latest_ffmpeg_version_command(App&, const Args& args) {
  return reply_value(fetch_latest_ffmpeg_version(args.text_or_null("channel")));
}

Result<nlohmann::ordered_json> fetch_latest_aria2_version_command(App&, const Args&) {
  return reply_value(fetch_latest_aria2_version());
}

Result<nlohmann::ordered_json> fetch_latest_deno_version_command(App&, const Args&) {
  return reply_value(fetch_latest_deno_version());
}

}  // namespace quorvex
