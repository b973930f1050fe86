/*
 * Tests three child-process helpers. The first is spawn_child: it runs a program in a named
 * working folder, and the caller must read its stdout descriptor, close both descriptors and reap
 * the pid. The second is LineSplitter: chunks are fed to it one after another, then finish() hands
 * a callback any text still held. The third is ended_at_memory_limit: it takes a wait status, a
 * peak and a limit, and decides whether the tool stopped at its memory bound.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_tree.h"

namespace quorvex::platform {
namespace {

// The splitter is taken by value, so each call starts with a fresh one. finish() is needed to
// flush a last line with no line end, such as "three" or "hi".
std::vector<std::string> split(LineSplitter splitter, const std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  // Each view is copied into an owned string, so the pieces outlive the feed and finish calls that
  // produce them.
  const auto keep = [&](std::string_view piece) { pieces.emplace_back(piece); };
  for (const std::string& chunk : chunks) splitter.feed(chunk, keep);
  splitter.finish(keep);
  return pieces;
}

TEST(SpawnChild, RunsInARealWorkingFolderAndNeverThroughALinkInItsPlace) {
  testing::TempTree tree;
  // The name holds a space, '$', '%', ':' and '#'. pwd printing it unchanged shows that the folder
  // reaches the child literally, with no shell or format expansion.
  const std::string real = tree.path("odd $HOME %(title)s: a#");
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(tree.path("mine"));
  std::filesystem::create_symlink(tree.path("mine"), tree.path("link"));
  tree.write("file", "x");

  auto child = spawn_child("/bin/pwd", {}, {}, std::nullopt, real);
  ASSERT_TRUE(child.ok()) << child.error();
  std::string output;
  char buffer[4096];
  // Reads until read() returns 0 at end of output or fails. pwd writes the folder followed by one
  // newline.
  for (ssize_t got; (got = ::read(child.value().stdout_fd, buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<size_t>(got));
  ::close(child.value().stdout_fd);
  ::close(child.value().stderr_fd);
  ::waitpid(child.value().pid, nullptr, 0);
  EXPECT_EQ(output, real + "\n");

  // A symlink to a real folder is refused just like a plain file, and both errors name the path
  // exactly as it was given.
  for (const char* name : {"link", "file"}) {
    auto refused = spawn_child("/bin/pwd", {}, {}, std::nullopt, tree.path(name));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), "not a folder: " + tree.path(name));
  }
}

// Trace: "one\ntw" emits "one\n" and holds "tw". "o\r\n\nthr" completes "two\r\n", emits the empty
// line "\n" and holds "thr". finish then emits "three". An empty chunk emits nothing.
TEST(LineSplitter, KeepsLineEndsAndJoinsLinesAcrossReads) {
  EXPECT_EQ(split(LineSplitter(), {"one\ntw", "o\r\n\nthr", "ee"}),
            (std::vector<std::string>{"one\n", "two\r\n", "\n", "three"}));
  EXPECT_EQ(split(LineSplitter(), {"", "done\n"}), (std::vector<std::string>{"done\n"}));
}

// With a bound of 4, "ab" is held. Adding "cdef" makes 6 bytes with no line end, so all of
// "abcdef" goes out as one piece. "g\n" follows, and finish flushes "hi".
TEST(LineSplitter, HandsOnALineLongerThanTheBoundInPieces) {
  EXPECT_EQ(split(LineSplitter(4), {"ab", "cdef", "g\nhi"}),
            (std::vector<std::string>{"abcdef", "g\n", "hi"}));
}

TEST(MemoryBound, TellsAToolStoppedAtItsBoundFromAnOrdinaryFailure) {
  // 4 GiB, the tools' bound: half of it lies far above this test program's own peak, which a
  // peak must pass to be the tool's.
  constexpr std::uint64_t kBound = 4ull << 30;
  // Wait status for a normal exit with code 1.
  const int failed = W_EXITCODE(1, 0);
  struct Row {
    const char* name;
    int wait_status;
    std::uint64_t peak_bytes;
    std::uint64_t limit_bytes;
    bool at_bound;
  };
  // Rows: below half the bound is not at the bound, half or more is. A SIGKILL counts, a clean
  // exit never does, and a limit of 0 means no bound.
  const std::vector<Row> rows = {
      {"a failure that held an eighth of the bound", failed, kBound / 8, kBound, false},
      {"a failure that held three eighths", failed, kBound / 8 * 3, kBound, false},
      {"a failure that held a byte less than half", failed, kBound / 2 - 1, kBound, false},
      {"a failure that held half", failed, kBound / 2, kBound, true},
      {"a failure that held the whole bound", failed, kBound, kBound, true},
      {"a tool killed by a signal at the bound", W_EXITCODE(0, SIGKILL), kBound, kBound, true},
      {"a tool that ended well at the bound", W_EXITCODE(0, 0), kBound, kBound, false},
      {"no bound", failed, kBound, 0, false},
      // A bound so small that half of it lies below this program's own peak: the peak may be the
      // program's, counted for the child before its exec.
      {"a peak no higher than the starting program's", failed, 4096, 4096, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ended_at_memory_limit(row.wait_status, row.peak_bytes, row.limit_bytes), row.at_bound)
        << row.name;
  }
}

}  // namespace
}  // namespace quorvex::platform
