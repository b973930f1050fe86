
#include <glib.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::HostFakeApp;
using testing::ScopedEnv;
using testing::TempTree;

// Runs one call through the host's command table, turning the main loop until a task answers.
Result<json> call(App& app, const std::string& command, const json& args) {
  std::optional<Result<json>> answer;
  EXPECT_TRUE(invoke_handler(
      app, Call{command, args, [&](Result<json> result) { answer = std::move(result); }}))
      << command;
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  if (!answer) return fail("no answer from " + command);
  return *answer;
}

TEST(HostServiceCommands, AnswerThroughTheCommandTable) {
  TempTree tree;
  ScopedEnv data_home("XDG_DATA_HOME", tree.path("xdg"));
  const std::string bin = tree.path("xdg/com.tivon.quorvex/bin");
  tree.write("xdg/com.tivon.quorvex/bin/yt-dlp", "#!/bin/sh\necho \"$1\"\n", 0755);
  const std::string state = tree.path("state file.json");
  const std::string other = tree.path("other file.json");
  HostFakeApp app;

  struct Row {
    std::string command;
    json args;
    std::optional<json> value;  // the reply, or none for a failure
    std::string error;
  };
  const std::vector<Row> rows = {
      {"write_text_file", {{"path", state}, {"contents", "{\"a\":1}"}}, json(nullptr), ""},
      {"read_text_file", {{"path", state}}, json("{\"a\":1}"), ""},
      {"rename_file",
       {{"from", state}, {"to", "relative.json"}},
       std::nullopt,
       "Path is not absolute: relative.json"},
      {"write_text_file", {{"path", other}, {"contents", "theirs"}}, json(nullptr), ""},
      {"rename_file",
       {{"from", state}, {"to", other}, {"noReplace", true}},
       std::nullopt,
       "Rename failed: File exists (os error 17)"},
      {"read_text_file", {{"path", other}}, json("theirs"), ""},
      {"rename_file",
       {{"from", state}, {"to", other}, {"noReplace", "yes"}},
       std::nullopt,
       "invalid args `noReplace` for command `rename_file`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"rename_file", {{"from", state}, {"to", other}, {"noReplace", nullptr}}, json(nullptr), ""},
      {"read_text_file", {{"path", other}}, json("{\"a\":1}"), ""},
      {"delete_file", {{"path", tree.path("never-there")}}, json(nullptr), ""},
      {"open_path", {{"path", ""}}, std::nullopt, "Path is empty"},
      {"show_in_folder", {{"path", ""}}, std::nullopt, "Path does not exist: "},
      {"resolve_app_bin_tool", {{"binaryName", " yt-dlp "}}, json(bin + "/yt-dlp"), ""},
      {"resolve_app_bin_tool", {{"binaryName", "ffmpeg"}}, json(nullptr), ""},
      {"resolve_app_bin_tool",
       {{"binaryName", "../yt-dlp"}},
       std::nullopt,
       "Invalid tool binary name"},
      {"get_missing_app_managed_tools",
       {{"toolIds", nullptr}},
       json({"ffmpeg", "aria2", "deno"}),
       ""},
      {"get_missing_app_managed_tools", {{"toolIds", {"yt-dlp"}}}, json::array(), ""},
      {"resolve_system_tool_path", {{"tool", "ffprobe"}}, std::nullopt, "Unknown tool: ffprobe"},
      {"run_app_bin_tool",
       {{"binaryName", "yt-dlp"}, {"args", {"--version"}}, {"env", nullptr}},
       json({{"code", 0}, {"stdout", "--version\n"}, {"stderr", ""}}),
       ""},
      {"run_app_bin_tool",
       {{"binaryName", "yt-dlp"}, {"args", {"x"}}, {"env", {{"A", "b"}}}, {"timeoutMs", nullptr}},
       json({{"code", 0}, {"stdout", "x\n"}, {"stderr", ""}}),
       ""},
      {"kill_app_bin_tool", {{"pid", 1}}, std::nullopt, "No running process with pid 1"},
      {"download_url_to_file",
       {{"url", "file:///etc/passwd"}, {"dest", tree.path("x.jpg")}},
       std::nullopt,
       "Download failed: the scheme \"file\" is not allowed; use https"},
      {"post_form_for_text",
       {{"url", "http://example.com/"}, {"body", "a=1"}},
       std::nullopt,
       "Request failed: plain http is allowed only to this computer; use https"},
  };
  for (const Row& row : rows) {
    auto answer = call(app, row.command, row.args);
    if (row.value) {
      ASSERT_TRUE(answer.ok()) << row.command << ": " << answer.error();
      EXPECT_EQ(answer.value(), *row.value) << row.command;
    } else {
      ASSERT_FALSE(answer.ok()) << row.command;
      EXPECT_EQ(answer.error(), row.error) << row.command;
    }
  }

  auto paths = call(app, "resolve_app_paths", json::object());
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(paths.value().size(), 11u);
  EXPECT_EQ(paths.value().at("binDir"), bin);
  EXPECT_EQ(paths.value().at("isPortable"), false);
}

}  // namespace
}  // namespace quorvex
