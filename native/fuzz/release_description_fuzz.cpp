// A release description as a release host answers it, read as the tool updaters read it: parsed
// with the depth limit, then searched for the FFmpeg archive and for an asset by name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commands/release_client.h"
#include "commands/tool_updaters.h"

using namespace quorvex;

namespace {

// An asset that is chosen came from the description: a text name and a text URL.
void check(const std::optional<ReleaseAsset>& asset) {
  if (!asset) return;
  if (asset->name.empty() || asset->url.empty()) std::abort();
  if (asset->name.find('/') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto release = parse_release_json(body);
  if (!release) return 0;
  check(pick_ffmpeg_asset(release.value(), false));
  check(pick_ffmpeg_asset(release.value(), true));
  check(find_release_asset(release.value(), "yt-dlp"));
  check(find_release_asset(release.value(), "SHA2-256SUMS"));
  return 0;
}
