#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

std::string nested(std::size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonText, NestingUpToTheLimitParsesAndDeeperIsRefused) {
  struct Row {
    std::string name;
    std::string text;
    bool accepted;
  };
  const Row rows[] = {
      {"objects at the limit", nested(kMaxJsonDepth, "{\"a\":", "1", "}"), true},
      {"arrays at the limit", nested(kMaxJsonDepth, "[", "", "]"), true},
      {"objects one deeper", nested(kMaxJsonDepth + 1, "{\"a\":", "1", "}"), false},
      {"arrays one deeper", nested(kMaxJsonDepth + 1, "[", "", "]"), false},
      // A text cut off after its openings is refused for its depth, not read as far as it goes.
      {"unclosed arrays", std::string(500'000, '['), false},
      {"mixed, deep", nested(300'000, "[{\"k\":", "null", "}]"), false},
      // Brackets inside strings, also after escaped quotes and backslashes, are text.
      {"brackets in strings",
       "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\\\\\"]", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_json(row.text);
    EXPECT_EQ(parsed.ok(), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(parsed.error(), "JSON text nests deeper than 128 levels");
    }
  }
}

TEST(JsonText, InvalidTextNamesTheParserReason) {
  auto parsed = parse_json("{\"a\": tru}");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("invalid JSON: ")) << parsed.error();
  EXPECT_NE(parsed.error().find("line 1"), std::string::npos) << parsed.error();
  EXPECT_EQ(parse_json(R"({"b":[1,{"c":"}"}]})").value(),
            nlohmann::ordered_json::parse(R"({"b":[1,{"c":"}"}]})"));
}

}  // namespace
}  // namespace quorvex
