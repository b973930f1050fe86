#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex::platform {
namespace {

std::vector<std::string> split(LineSplitter splitter, const std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  const auto keep = [&](std::string_view piece) { pieces.emplace_back(piece); };
  for (const std::string& chunk : chunks) splitter.feed(chunk, keep);
  splitter.finish(keep);
  return pieces;
}

TEST(LineSplitter, KeepsLineEndsAndJoinsLinesAcrossReads) {
  EXPECT_EQ(split(LineSplitter(), {"one\ntw", "o\r\n\nthr", "ee"}),
            (std::vector<std::string>{"one\n", "two\r\n", "\n", "three"}));
  EXPECT_EQ(split(LineSplitter(), {"", "done\n"}), (std::vector<std::string>{"done\n"}));
}

TEST(LineSplitter, HandsOnALineLongerThanTheBoundInPieces) {
  EXPECT_EQ(split(LineSplitter(4), {"ab", "cdef", "g\nhi"}),
            (std::vector<std::string>{"abcdef", "g\n", "hi"}));
}

}  // namespace
}  // namespace quorvex::platform
