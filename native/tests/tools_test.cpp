/*
 * Checks the tool lookup helpers against a throwaway directory tree: resolving names inside the
 * app's bin folder, listing which managed tools lack their primary binary, searching a PATH-style
 * string for executables, and wording batch summaries. The fixture points XDG_DATA_HOME into the
 * tree, so each test gets a fresh data home. Its bin folder is the only place the app-managed
 * lookups look.
 */
#include "commands/tools.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/tool_install.h"
#include "core/file_io.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using testing::ScopedEnv;
using testing::TempTree;

// A data home of its own, with the bin folder the resolution will create.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() : data_home_("XDG_DATA_HOME", tree_.path("xdg")) {
    // The app's folder under the data home; add_tool writes here and the cases build expected
    // paths from it.
    bin_ = tree_.path("xdg/com.tivon.quorvex/bin");
  }
  // Writes an executable shell stub and returns its path, since TempTree::write's result also
  // serves as an expected value below.
  std::string add_tool(const std::string& name) {
    return tree_.write("xdg/com.tivon.quorvex/bin/" + name, "#!/bin/sh\n", 0755);
  }

  // Must stay declared before data_home_: members are built in declaration order, and data_home_'s
  // initializer already calls tree_.path.
  TempTree tree_;
  ScopedEnv data_home_;
  std::string bin_;
};

TEST_F(ToolsTest, ResolvesPlainNamesInTheBinFolderOnly) {
  add_tool("yt-dlp");
  add_tool("ffprobe");
  add_tool("tool.exe");
  std::filesystem::create_directories(bin_ + "/deno");
  std::filesystem::create_symlink(bin_ + "/yt-dlp", bin_ + "/linked");
  std::filesystem::create_symlink(bin_ + "/nothing", bin_ + "/dangling");

  struct Case {
    std::string name;
    std::optional<std::string> found;
  };
  // Surrounding whitespace is trimmed, matching is case-sensitive, and a symlink to a file is
  // found at the link's own path. Directories and dangling links count as absent.
  const std::vector<Case> found_cases = {
      {" yt-dlp\t", bin_ + "/yt-dlp"},  {"ffprobe", bin_ + "/ffprobe"},
      {"tool.exe", bin_ + "/tool.exe"}, {"linked", bin_ + "/linked"},
      {"YT-DLP", std::nullopt},         {"deno", std::nullopt},
      {"dangling", std::nullopt},       {"aria2c", std::nullopt},
  };
  // An absent tool is a successful lookup with no value, not an error.
  for (const Case& c : found_cases) {
    auto resolved = resolve_app_bin_tool(c.name);
    ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error();
    EXPECT_EQ(resolved.value(), c.found) << c.name;
  }
  // Empty or blank names, separators of either kind, dot names and an embedded NUL are all
  // rejected. The last string keeps its eight bytes by passing an explicit length.
  for (const std::string& bad :
       std::vector<std::string>{"", "   ", "bin/yt-dlp", "..\\yt-dlp", "/usr/bin/yt-dlp", ".", "..",
                                "../bin/yt-dlp", std::string("yt-dlp\0x", 8)}) {
    auto resolved = resolve_app_bin_tool(bad);
    ASSERT_FALSE(resolved.ok()) << bad;
    EXPECT_EQ(resolved.error(), "Invalid tool binary name");
  }
}

TEST_F(ToolsTest, ReportsToolsWhosePrimaryBinaryIsAbsent) {
  using Ids = std::vector<std::string>;
  // No request means every managed tool, in this fixed order.
  auto all = get_missing_app_managed_tools(std::nullopt);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all.value(), (Ids{"yt-dlp", "ffmpeg", "aria2", "deno"}));

  add_tool("ffmpeg");  // without ffprobe: only the primary binary counts
  std::filesystem::create_directories(bin_ + "/yt-dlp");  // anything that exists counts
  add_tool("aria2");                                      // the tool id is not a binary name

  struct Case {
    Ids asked;
    Ids missing;
  };
  // Results follow the request's order and keep duplicates, and an empty request answers empty.
  for (const Case& c : {Case{{}, {}}, Case{{"ffmpeg", "yt-dlp"}, {}},
                        Case{{"deno", "aria2", "deno"}, {"deno", "aria2", "deno"}}}) {
    auto missing = get_missing_app_managed_tools(c.asked);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value(), c.missing);
  }
  // The whole request fails on the first unsupported id in order, so "nope" is never reported.
  auto unknown = get_missing_app_managed_tools(Ids{"yt-dlp", "YT-DLP", "nope"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unsupported managed tool id: YT-DLP");
}

TEST(ToolSearch, FindsTheFirstExecutableFileOnThePath) {
  TempTree tree;
  tree.write("plain/aria2c", "not executable", 0644);
  std::filesystem::create_directories(tree.path("folder/aria2c"));
  tree.write("relative/aria2c", "#!/bin/sh\n", 0755);
  const std::string wanted = tree.write("real/aria2c", "#!/bin/sh\n", 0755);
  tree.write("later/aria2c", "#!/bin/sh\n", 0755);

  // The leading empty entries and the bare "relative" entry do not name the tree's folders. The
  // non-executable file and the directory are passed over, so real/ wins over later/.
  const std::string search = "::relative:" + tree.path("plain") + ":" + tree.path("folder") + ":" +
                             tree.path("real") + ":" + tree.path("later");
  EXPECT_EQ(find_executable_on_path("aria2c", search), wanted);
  EXPECT_EQ(find_executable_on_path("ffmpeg", search), std::nullopt);
  EXPECT_EQ(find_executable_on_path("aria2c", ""), std::nullopt);

  // Takes tool ids, not binary names: the aria2 id finds the aria2c file on PATH.
  ScopedEnv path("PATH", search);
  auto aria2 = resolve_system_tool_path("aria2");
  ASSERT_TRUE(aria2.ok());
  EXPECT_EQ(aria2.value(), wanted);
  auto deno = resolve_system_tool_path("deno");
  ASSERT_TRUE(deno.ok());
  EXPECT_EQ(deno.value(), std::nullopt);
  // Binary names, case variants and the empty string are all unknown ids.
  for (const char* unknown : {"ffprobe", "aria2c", "Aria2", ""}) {
    auto refused = resolve_system_tool_path(unknown);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), std::string("Unknown tool: ") + unknown);
  }
}

TEST(ToolBatchSummary, CountsToolsWithTheirPluralRules) {
  struct Case {
    std::size_t succeeded, total;
    std::string summary;
  };
  // The unit is singular only for a count of one, and a mixed outcome gives the bare counts.
  const Case cases[] = {
      {0, 0, "No tools were selected"},
      {1, 1, "1 tool completed successfully"},
      {2, 2, "2 tools completed successfully"},
      {0, 1, "All 1 tool failed"},
      {0, 3, "All 3 tools failed"},
      {1, 2, "1 succeeded, 1 failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batch_summary(c.succeeded, c.total), c.summary) << c.succeeded << " of " << c.total;
  }
}

}  // namespace
}  // namespace quorvex
