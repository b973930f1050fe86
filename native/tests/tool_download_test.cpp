#include "commands/tool_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "host_fake_app.h"
#include "loopback_server.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::entries_of;
using testing::HostFakeApp;
using testing::LoopbackServer;
using testing::Reply;
using testing::Seen;
using testing::SendPiece;
using testing::streamed;
using testing::TempTree;

// Release files are far larger than any answer held in memory; they stream to disk and arrive
// whole, with their progress.
TEST(ToolDownload, ReleaseFilesPastTheInMemoryLimitArriveWhole) {
  constexpr std::size_t kSize = 40 << 20;
  LoopbackServer server([](const Seen&) { return Reply{200, "OK", {}, std::string(kSize, 'r')}; });
  TempTree tree;
  HostFakeApp app;
  const std::string destination = tree.path("ffmpeg-update.tar.xz");
  auto done = download_with_retries(app, "ffmpeg", server.url("/ffmpeg.tar.xz"), destination);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done.value(), destination + ".new");
  EXPECT_EQ(std::filesystem::file_size(done.value()), kSize);
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.back().second["status"], "Downloading 40.0 / 40.0 MB...");
  EXPECT_EQ(server.requests().size(), 1u);
}

// A head announcing `length` and no body.
Reply announcing(std::uint64_t length) {
  Reply reply;
  reply.length = length;
  return reply;
}

// Sends `piece` every `every_ms` until the client hangs up or the server stops.
auto endless(std::string piece, int every_ms) {
  return [piece, every_ms](const SendPiece& send, const std::function<bool(int)>& pause) {
    while (send(piece) && (every_ms == 0 || pause(every_ms))) {
    }
  };
}

// Each limit ends a download that would otherwise go on for ever, with its own text, in every
// attempt, and leaves no partial file. The limits are small so that this runs in seconds.
TEST(ToolDownload, EachLimitEndsTheDownloadWithItsOwnText) {
  DownloadLimits limits;
  limits.max_bytes = 2 << 20;
  limits.stall_limit = 1s;
  // Longer than the stall limit, so a server that falls silent is told apart from one that crawls.
  limits.base_time = 2500ms;
  limits.slowest_rate = 1 << 20;
  struct Case {
    const char* name;
    Reply reply;
    std::string failure;  // a pattern: a trickle's count of bytes depends on timing
  };
  const std::vector<Case> cases = {
      {"announced past the size limit", announcing(3 << 20),
       "Download refused: the server announces 3 MiB, more than the 2 MiB a download may hold"},
      {"endless body", streamed(endless(std::string(64 << 10, 'z'), 0)),
       "Download interrupted: the server sent more than 2 MiB, the most a download may hold"},
      {"endless trickle", streamed(endless("z", 100)),
       "Download interrupted: only \\d+ bytes? arrived in 3 s, too slow to go on"},
      {"announced but trickled", streamed(endless("z", 100), 1 << 20),
       "Download interrupted: not finished after 4 s, the time allowed for 1 MiB"},
      {"silent after the first byte", streamed(endless("z", 60'000)),
       "Download interrupted: no data received for 1 s"},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const Seen&) { return c.reply; });
    TempTree tree;
    HostFakeApp app;
    const auto started = std::chrono::steady_clock::now();
    auto done =
        download_with_retries(app, "yt-dlp", server.url("/yt-dlp"), tree.path("yt-dlp"), limits);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(std::regex_match(done.error(), std::regex(c.failure)))
        << c.name << ": " << done.error();
    EXPECT_EQ(server.requests().size(), 3u) << c.name;
    EXPECT_LT(took, 30s) << c.name;
    EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace quorvex
