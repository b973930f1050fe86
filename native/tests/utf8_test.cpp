/*
 * Checks the lossy UTF-8 decoder, the validity check and the Unicode white-space trim against
 * tables of input and expected output. In the decoding table, a row counts as valid input exactly
 * when decoding leaves its bytes unchanged, so one table drives both functions.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xF0\x9F\x8E\xAC"},
      {"caf\xE9!", "caf" + r + "!"},
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x8E"
       "A",
       r + "A"},  // cut-off sequence
      {"end\xE2\x82", "end" + r},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(utf8_lossy(bytes), text) << bytes;
    // The validity check must agree with the decoder: "plain" comes back unchanged, so it is
    // valid, while "caf\xE9!" gains a replacement, so it is not.
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << bytes;
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t\r\n yt-dlp \xE3\x80\x80", "yt-dlp"},  // U+3000 ideographic space
      {"\xC2\xA0name\xE2\x80\xA8", "name"},       // U+00A0, U+2028
      {"\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},   // U+200B is not white space
      {"name\xFF ", "name\xFF"},
      {"   ", ""},
  };
  // Only the ends are trimmed; a kept invalid byte still lets the space after it go.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_whitespace(text), trimmed);
}

}  // namespace
}  // namespace quorvex
