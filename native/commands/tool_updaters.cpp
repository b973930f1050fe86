/*
 * Downloads and installs yt-dlp, FFmpeg and Deno for Linux, checking each against a published
 * SHA-256 digest; aria2 instead answers a failure that points to the system packages. yt-dlp and
 * Deno are fetched from fixed "latest" download addresses, with the digest read from a checksum
 * file beside them. FFmpeg reads the newest release description, picks a Linux build by the tokens
 * in its asset names, and finds its checksum list in the same release. Archives are unpacked into
 * the target folder with progress reports and then deleted.
 */
#include "commands/tool_updaters.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/release_client.h"
#include "commands/tool_archive.h"
#include "commands/tool_download.h"
#include "commands/tools.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "platform/child_process.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The Linux release sources. yt-dlp and Deno come through the web host's "latest" download
// paths, FFmpeg from the newest release description of the static Linux builds; each file is
// checked against the checksum its release publishes beside it.
constexpr char kYtDlpRepo[] = "yt-dlp/yt-dlp";
constexpr char kYtDlpNightlyRepo[] = "yt-dlp/yt-dlp-nightly-builds";
constexpr char kYtDlpChecksums[] = "SHA2-256SUMS";
constexpr char kDenoRepo[] = "denoland/deno";
constexpr char kDenoAsset[] = "deno-x86_64-unknown-linux-gnu.zip";
constexpr char kFfmpegRepo[] = "BtbN/FFmpeg-Builds";
constexpr char kFfmpegChecksums[] = "checksums.sha256";

// Caps on downloaded text: 1 MiB for a checksum list and 8 MiB for a release description.
constexpr std::size_t kMaxChecksumListBytes = 1 << 20;
constexpr std::size_t kMaxReleaseJsonBytes = 8 << 20;

std::string latest_download_url(const std::string& repo, const std::string& asset) {
  return fmt::format("{}/{}/releases/latest/download/{}", release_host_url(ReleaseHost::GitHubWeb),
                     repo, asset);
}

// The digest of `asset` from the checksum list at `list_url`.
Result<std::string> published_sha256(const std::string& list_url, const std::string& asset) {
  auto list =
      fetch_release_body({list_url, "text/plain,*/*", 20s, 10min, kMaxChecksumListBytes, nullptr});
  if (!list) {
    return fail(
        fmt::format("Could not get the published checksums ({}): {}", list_url, list.error()));
  }
  // An asset with no entry in the list is a failure, so nothing is downloaded without a digest to
  // check.
  auto digest = find_sha256(list.value(), asset);
  if (!digest) {
    return fail(fmt::format("The published checksums ({}) have no entry for {}", list_url, asset));
  }
  return *digest;
}

// Unpacks a downloaded archive, then deletes it; a failed deletion is only worth a warning.
Status archive_steps(App& app, const std::string& tool, const std::string& archive,
                     const std::string& target_dir, const std::string& extracting,
                     const std::vector<std::string>& wanted) {
  // Progress 99 marks the start of extraction; 100 is sent only after extraction succeeds.
  emit_tool_progress(app, tool, 99, extracting);
  auto extracted = extract_zip_with_progress(app, tool, archive, target_dir, wanted);
  if (!extracted) return extracted.failure();
  std::string names;
  for (const std::string& name : extracted.value()) names += (names.empty() ? "" : ", ") + name;
  emit_tool_progress(app, tool, 100, "Extracted: " + names);
  // A failed extraction returns early above, so the archive is deleted only after a successful
  // one.
  if (::unlink(archive.c_str()) != 0) {
    std::fprintf(stderr, "[tools] Warning: failed to clean up %s: %s\n",
                 utf8_lossy(archive).c_str(), os_error(errno).c_str());
  }
  return {};
}

bool is_safe_asset_name(const std::string& name) {
  // Refuses empty names, slashes or backslashes, "..", tabs, and names that http::is_visible_ascii
  // rejects.
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos && http::is_visible_ascii(name) &&
         name.find('\t') == std::string::npos;
}

std::vector<std::string> name_tokens(std::string_view name) {
  std::vector<std::string> tokens;
  while (!name.empty()) {
    // Splits on both '-' and '_', so "ffmpeg-n7.1-latest-linux64-gpl-7.1" gives [ffmpeg, n7.1,
    // latest, linux64, gpl, 7.1]; two separators in a row give an empty token.
    const size_t cut = name.find_first_of("-_");
    tokens.emplace_back(name.substr(0, cut));
    name = cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
  }
  return tokens;
}

// The numbers of a release-branch token such as "n7.1" ([7, 1]), or none.
std::optional<std::vector<int>> branch_version(const std::string& token) {
  if (token.size() < 2 || token[0] != 'n') return std::nullopt;
  std::vector<int> numbers;
  size_t at = 1;
  while (at < token.size()) {
    size_t end = at;
    while (end < token.size() && std::isdigit(static_cast<unsigned char>(token[end]))) ++end;
    // Each number must have 1 to 6 digits, which keeps atoi far from overflow; "n7..1" is refused
    // here.
    if (end == at || end - at > 6) return std::nullopt;
    numbers.push_back(std::atoi(token.substr(at, end - at).c_str()));
    // A trailing dot just ends the loop, so "n7." reads as [7], while a token such as "n7.1a" is
    // not a version.
    if (end < token.size() && token[end] != '.') return std::nullopt;
    at = end + 1;
  }
  return numbers;
}

// The description of the newest release of `repo`, read with the aria2-style failure texts.
Result<nlohmann::ordered_json> latest_release(const std::string& repo) {
  const std::string url =
      fmt::format("{}/repos/{}/releases/latest", release_host_url(ReleaseHost::GitHubApi), repo);
  auto body = fetch_release_body(
      {url, kGitHubJson, 20s, 10min, kMaxReleaseJsonBytes, [](long status) {
         return fail("GitHub API failed with status: " + http_status_text(status));
       }});
  if (!body) return body.failure();
  auto release = parse_release_json(body.value());
  if (!release) return release.failure();
  if (!release.value().is_object() || !release.value().contains("assets") ||
      !release.value()["assets"].is_array()) {
    return fail("Missing assets in GitHub release response");
  }
  return release;
}

// An asset listed without an address can't be downloaded; a later one with the same role may be.
bool has_download_url(const nlohmann::ordered_json& asset) {
  const auto url = asset.find("browser_download_url");
  return url != asset.end() && url->is_string() && !url->get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<ReleaseAsset> find_release_asset(const nlohmann::ordered_json& release,
                                               const std::string& name) {
  if (!release.is_object() || !release.contains("assets") || !release["assets"].is_array())
    return std::nullopt;
  for (const auto& asset : release["assets"]) {
    if (!asset.is_object()) continue;
    const auto found_name = asset.find("name");
    const auto url = asset.find("browser_download_url");
    // The name must match exactly, including case, and an entry without a download address is
    // passed over in favour of a later one with the same name.
    if (found_name == asset.end() || !found_name->is_string() || *found_name != name) continue;
    if (!has_download_url(asset)) continue;
    return ReleaseAsset{name, url->get<std::string>()};
  }
  return std::nullopt;
}

std::optional<ReleaseAsset> pick_ffmpeg_asset(const nlohmann::ordered_json& release, bool nightly) {
  if (!release.is_object() || !release.contains("assets") || !release["assets"].is_array())
    return std::nullopt;
  std::optional<ReleaseAsset> best;
  std::vector<int> best_version;
  for (const auto& asset : release["assets"]) {
    if (!asset.is_object()) continue;
    const auto name_field = asset.find("name");
    const auto url = asset.find("browser_download_url");
    if (name_field == asset.end() || !name_field->is_string()) continue;
    if (!has_download_url(asset)) continue;
    const std::string name = name_field->get<std::string>();
    // The suffix is cut before tokenizing so that ".tar.xz" does not join the last token.
    if (!is_safe_asset_name(name) || !name.ends_with(".tar.xz")) continue;
    const auto tokens = name_tokens(
        http::lower_ascii(name.substr(0, name.size() - std::string_view(".tar.xz").size())));
    const auto has = [&](const char* token) {
      return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
    };
    // Tokens come from the lowercased name, so "Linux64" and "GPL" match as well.
    if (!has("linux64") || !has("gpl") || has("shared")) continue;
    if (nightly) {
      // Nightly takes the first qualifying asset that has a master token, in release order, with
      // no version ranking.
      if (has("master")) return ReleaseAsset{name, url->get<std::string>()};
      continue;
    }
    for (const std::string& token : tokens) {
      const auto version = branch_version(token);
      if (!version) continue;
      // Vectors compare element by element: [7,1] beats [7,0], [6,9] and [7]; on a tie the earlier
      // asset stays, and only the first version-shaped token of each name counts.
      if (!best || *version > best_version) {
        best = ReleaseAsset{name, url->get<std::string>()};
        best_version = *version;
      }
      break;
    }
  }
  return best;
}

std::string ytdlp_asset_name(const std::string& search_path) {
  const auto python = find_executable_on_path("python3", search_path);
  if (python) {
    // A python3 that fails to start or runs past 10 seconds falls through to yt-dlp_linux.
    auto run = platform::run_child(*python, {"--version"}, {}, 10'000);
    if (run && !run.value().timed_out) {
      // Python 2 printed its version on standard error, Python 3 on standard output.
      const std::string text = run.value().stdout_bytes + " " + run.value().stderr_bytes;
      int major = 0, minor = 0;
      const size_t at = text.find("Python ");
      // For example, "Python 3.8.10" fails minor >= 9 and selects yt-dlp_linux, while "Python
      // 3.12.1" selects yt-dlp.
      if (at != std::string::npos &&
          std::sscanf(text.c_str() + at, "Python %d.%d", &major, &minor) == 2 &&
          (major > 3 || (major == 3 && minor >= 9))) {
        return "yt-dlp";
      }
    }
  }
  return "yt-dlp_linux";
}

Status update_ytdlp_at(App& app, const std::string& target_dir, bool nightly) {
  const char* search_path = std::getenv("PATH");
  const std::string asset = ytdlp_asset_name(search_path ? search_path : "");
  const std::string repo = nightly ? kYtDlpNightlyRepo : kYtDlpRepo;
  // The checksum list comes from the same repo as the asset, so stable and nightly each check
  // against their own list.
  auto digest = published_sha256(latest_download_url(repo, kYtDlpChecksums), asset);
  if (!digest) return digest.failure();
  // The file is saved as yt-dlp with mode 0755, whichever asset name was downloaded.
  return download_tool_file(app, "yt-dlp", latest_download_url(repo, asset),
                            join_path(target_dir, "yt-dlp"), digest.value(), 0755);
}

Status update_deno_at(App& app, const std::string& target_dir) {
  const std::string asset = kDenoAsset;
  // Deno publishes a digest file per asset, "{asset}.sha256sum", which is read with the same
  // lookup as a list.
  auto digest = published_sha256(latest_download_url(kDenoRepo, asset + ".sha256sum"), asset);
  if (!digest) return digest.failure();
  // The archive is saved in the target folder with mode 0644, and only "deno" is extracted from
  // it.
  const std::string archive = join_path(target_dir, "deno-update.zip");
  if (auto done = download_tool_file(app, "deno", latest_download_url(kDenoRepo, asset), archive,
                                     digest.value(), 0644);
      !done) {
    return done;
  }
  return archive_steps(app, "deno", archive, target_dir, "Extracting deno...", {"deno"});
}

Status update_aria2_at(App&, const std::string&) {
  return fail(
      "aria2 publishes no Linux build to download. Install aria2 from your system's packages "
      "(for example: sudo apt install aria2); Quorvex then uses the system's aria2c.");
}

Status update_ffmpeg_at(App& app, const std::string& target_dir, bool nightly) {
  auto release = latest_release(kFfmpegRepo);
  if (!release) return release.failure();
  const auto asset = pick_ffmpeg_asset(release.value(), nightly);
  if (!asset) return fail("No matching FFmpeg Linux build found in the GitHub release");
  // The checksum list is looked up by exact name in the same release; without it, nothing is
  // downloaded.
  const auto checksums = find_release_asset(release.value(), kFfmpegChecksums);
  if (!checksums) {
    return fail(
        fmt::format("The FFmpeg release publishes no {}; nothing was installed", kFfmpegChecksums));
  }
  auto digest = published_sha256(checksums->url, asset->name);
  if (!digest) return digest.failure();
  // The archive gets a fixed name in the target folder, and only ffmpeg and ffprobe are extracted
  // from it.
  const std::string archive = join_path(target_dir, "ffmpeg-update.tar.xz");
  if (auto done = download_tool_file(app, "ffmpeg", asset->url, archive, digest.value(), 0644);
      !done) {
    return done;
  }
  return archive_steps(app, "ffmpeg", archive, target_dir,
                       "Extracting ffmpeg, ffprobe from tar.xz...", {"ffmpeg", "ffprobe"});
}

}  // namespace quorvex
