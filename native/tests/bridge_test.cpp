// Drives the headless bridge executable through its stdin and stdout, as a test client would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/atomic_file.h"
#include "desktop_env.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

// Exit status, plus every stdout line parsed as JSON. -1 remains only if the status is never read.
struct BridgeRun {
  int exit_status = -1;
  std::vector<json> lines;
};

BridgeRun run_bridge(const std::vector<std::string>& args, const std::string& input) {
  // The bridge runs the setup hook, whose tray icon needs a session bus; it inherits ours.
  testing::ensure_private_session_bus();
  std::vector<const char*> argv = {QUORVEX_TEST_BRIDGE};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // g_subprocess_newv takes a NULL-terminated argv. The pointers stay valid because args outlives
  // the call.
  argv.push_back(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process = g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      &error);
  if (!process) throw std::runtime_error(error->message);

  g_autoptr(GBytes) stdin_bytes = g_bytes_new(input.data(), input.size());
  // g_subprocess_communicate writes all of stdin, closes it, and reads stdout until the process
  // ends. It runs on another thread so the 30 s wait below can give up.
  auto communicate = std::async(std::launch::async, [&] {
    GBytes* out = nullptr;
    g_subprocess_communicate(process, stdin_bytes, nullptr, &out, nullptr, nullptr);
    return out;
  });
  // A bridge still running after its input ended is killed. The thread is awaited before throwing
  // because it refers to this function's locals.
  if (communicate.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    g_subprocess_force_exit(process);
    communicate.wait();
    throw std::runtime_error("the bridge did not end after its input ended");
  }
  g_autoptr(GBytes) out = communicate.get();
  BridgeRun run;
  run.exit_status = g_subprocess_get_exit_status(process);
  gsize size = 0;
  // No output reads as an empty string.
  const char* data = out ? static_cast<const char*>(g_bytes_get_data(out, &size)) : "";
  std::istringstream stream(std::string(data, size));
  // json::parse throws on a line that is not JSON, which fails the test.
  for (std::string line; std::getline(stream, line);) run.lines.push_back(json::parse(line));
  return run;
}

// Lines with a numeric id are replies; events carry none. A later line with the same id overwrites
// an earlier one.
std::map<int, json> replies_by_id(const BridgeRun& run) {
  std::map<int, json> replies;
  for (const json& line : run.lines)
    if (line.contains("id") && line["id"].is_number()) replies[line["id"].get<int>()] = line;
  return replies;
}

TEST(HeadlessBridge, MalformedLinesGetClearErrorsAndTheRestStillRuns) {
  // In order: not JSON, an array, no id, and id 7 without a cmd. The blank line draws no error, so
  // six bad lines give five errors.
  std::string input = "not json\n[1]\n{\"cmd\":\"startup_timings\"}\n{\"id\":7}\n\n";
  // 9 MiB is over the 8388608-byte line limit.
  input += std::string(9 * 1024 * 1024, 'x') + "\n";
  input += "{\"id\":1,\"cmd\":\"plugin:app|version\"}";  // last line without a line end
  BridgeRun run = run_bridge({}, input);
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> errors;
  for (const json& line : run.lines)
    if (line.contains("error")) errors.push_back(line["error"]);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Request is not valid JSON",
                        "Request must be a JSON object",
                        "Request has no `id` number",
                        "Request has no `cmd` text",
                        "Request line is longer than 8388608 bytes",
                    }));
  auto replies = replies_by_id(run);
  EXPECT_EQ(replies[7]["ok"], false);
  // The last line, which has no line end, is still handled.
  EXPECT_EQ(replies[1], json({{"id", 1}, {"ok", true}, {"value", "0.6.0"}}));
}

TEST(HeadlessBridge, DeeplyNestedRequestsAreRefusedAndTheBridgeCarriesOn) {
  // Nesting like this once overflowed the stack while the arguments were copied.
  const std::size_t depth = 1'000'000;
  std::string objects, arrays;
  // A million levels of objects, then of arrays. Both are refused at the 128-level limit, still
  // answered under their ids, and the next request still runs.
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth, '}');
  arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string input =
      "{\"id\":1,\"cmd\":\"write_text_file\",\"args\":{\"path\":\"/x\",\"contents\":" + objects +
      "}}\n" + "{\"id\":2,\"cmd\":\"plugin:app|version\",\"args\":" + arrays + "}\n" +
      "{\"id\":3,\"cmd\":\"startup_timings\"}\n";
  BridgeRun run = run_bridge({}, input);
  EXPECT_EQ(run.exit_status, 0);
  auto replies = replies_by_id(run);
  const std::string refusal = "Request nests deeper than 128 levels";
  EXPECT_EQ(replies[1], json({{"id", 1}, {"ok", false}, {"error", refusal}}));
  EXPECT_EQ(replies[2], json({{"id", 2}, {"ok", false}, {"error", refusal}}));
  EXPECT_EQ(replies[3]["ok"], true);
}

TEST(HeadlessBridge, StartRemovesTheTemporariesKilledWritesLeft) {
  testing::TempTree tree;
  testing::ScopedEnv data_home("XDG_DATA_HOME", tree.path("data"));
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", tree.path("config"));
  const std::string state = tree.path("data/com.tivon.quorvex/state");
  // Leftovers in both name forms, 1 MiB each, in the app's state and thumbnails folders.
  const std::string leftovers[] = {
      "state/.quorvex-tmp-0b1c2d3e4f5a6b7c-0123456789abcdef",
      "state/.quorvex-tmp-0123456789abcdef",  // as older versions named them
      "thumbnails/.quorvex-download-0b1c2d3e4f5a6b7c-0123456789abcdef",
  };
  for (const std::string& name : leftovers)
    tree.write("data/com.tivon.quorvex/" + name, std::string(1 << 20, 'x'));
  // A temporary beside the autostart entry is removed as well.
  tree.write("config/autostart/.quorvex-tmp-0123456789abcdef", "[Desktop Entry]");
  tree.write("data/com.tivon.quorvex/state/settings.json", "{}");

  BridgeRun run = run_bridge({}, "{\"id\":1,\"cmd\":\"startup_timings\"}\n");
  EXPECT_EQ(run.exit_status, 0);
  // Only the real file stays in the state folder.
  EXPECT_EQ(testing::entries_of(state), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::entries_of(tree.path("data/com.tivon.quorvex/thumbnails")),
            std::vector<std::string>{});
  EXPECT_EQ(testing::entries_of(tree.path("config/autostart")), std::vector<std::string>{});
}

// A write killed beside a user's file (a jobs export, a support ZIP) leaves a temporary that only
// the next write of that same file would remove; the next start clears it in the folders the
// runtime flags name as the app's last, by the rules of its own folders.
TEST(HeadlessBridge, StartClearsWhatKilledWritesLeftInTheFoldersTheAppWroteLast) {
  testing::TempTree tree;
  testing::ScopedEnv data_home("XDG_DATA_HOME", tree.path("data"));
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", tree.path("config"));
  const std::string exports = tree.path("exports");
  const std::string usb = tree.path("usb");
  const std::string leftover = ".quorvex-tmp-0b1c2d3e4f5a6b7c-0123456789abcdef";
  tree.write("exports/jobs.json", "[]");
  tree.write("exports/" + leftover, "half an export");
  tree.write("usb/.quorvex-tmp-0123456789abcdef", "half a support ZIP");
  // Not named by the flags: left for its own file's next write.
  tree.write("elsewhere/" + leftover, "someone else's");
  // Named like temporaries but not to be removed: a link, a folder, one a writer still holds.
  const std::string link = ".quorvex-tmp-1111111111111111";
  const std::string folder = ".quorvex-tmp-2222222222222222";
  ASSERT_EQ(::symlink((exports + "/jobs.json").c_str(), (exports + "/" + link).c_str()), 0);
  ASSERT_EQ(::mkdir((exports + "/" + folder).c_str(), 0755), 0);
  auto held = create_temporary_file(usb, ".quorvex-tmp-", "support.zip");
  ASSERT_TRUE(held.ok());
  // A relative path and a number among the folders must not stop the valid two from being swept.
  const json flags = {{"lastAppMode", "FULL"},
                      {"recentWriteFolders", {exports, usb, "relative/folder", 7}}};
  tree.write("data/com.tivon.quorvex/state/runtime-flags.json", flags.dump());

  BridgeRun run = run_bridge({}, "{\"id\":1,\"cmd\":\"startup_timings\"}\n");
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> kept = {folder, link, "jobs.json"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::entries_of(exports), kept);
  EXPECT_EQ(testing::entries_of(usb),
            std::vector<std::string>{held.value().path.substr(usb.size() + 1)});
  // A folder the flags do not name keeps its temporary.
  EXPECT_EQ(testing::entries_of(tree.path("elsewhere")), std::vector<std::string>{leftover});
}

// ordered_json keeps insertion order, so keys come back in the order the bridge wrote them.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(HeadlessBridge, RepliesAndEventsListTheirKeysInTheirDocumentedOrder) {
  testing::TempTree tree;
  testing::ScopedEnv data_home("XDG_DATA_HOME", tree.path("data"));
  // A tool that prints one line and, when given 'wait', sleeps for a second.
  tree.write("data/com.tivon.quorvex/bin/tool",
             "#!/bin/sh\necho line\n[ \"$1\" = wait ] && sleep 1\nexit 0\n", 0755);
  const std::string input =
      "{\"id\":1,\"cmd\":\"resolve_app_paths\"}\n"
      "{\"id\":2,\"cmd\":\"startup_timings\"}\n"
      "{\"id\":3,\"cmd\":\"run_app_bin_tool\",\"args\":{\"binaryName\":\"tool\",\"args\":[]}}\n"
      "{\"id\":4,\"cmd\":\"start_app_bin_tool\","
      "\"args\":{\"sessionId\":\"s\",\"binaryName\":\"tool\",\"args\":[]}}\n"
      // Keeps the bridge running until the started tool's events are out.
      "{\"id\":5,\"cmd\":\"run_app_bin_tool\",\"args\":{\"binaryName\":\"tool\",\"args\":[\"wait\"]"
      "}}"
      "\n";
  BridgeRun run = run_bridge({}, input);
  ASSERT_EQ(run.exit_status, 0);
  using Keys = std::vector<std::string>;
  auto replies = replies_by_id(run);
  // Every reply has exactly id, ok and value, in that order.
  for (const auto& [id, reply] : replies) EXPECT_EQ(keys_of(reply), (Keys{"id", "ok", "value"}));
  EXPECT_EQ(keys_of(replies[1]["value"]),
            (Keys{"isPortable", "appDir", "dataDir", "stateDir", "binDir", "thumbnailsDir",
                  "archiveDir", "updatesDir", "cacheDir", "ytdlpCacheDir", "markerPath"}));
  EXPECT_EQ(keys_of(replies[2]["value"]), Keys{"setupCompleteMs"});
  EXPECT_EQ(keys_of(replies[3]["value"]), (Keys{"code", "stdout", "stderr"}));
  std::vector<std::string> kinds;
  for (const json& line : run.lines) {
    if (!line.contains("event")) continue;
    EXPECT_EQ(keys_of(line), (Keys{"event", "payload"}));
    if (line["event"] != "app-bin-stream") continue;
    EXPECT_EQ(keys_of(line["payload"]), (Keys{"sessionId", "kind", "line", "code"}));
    kinds.push_back(line["payload"]["kind"]);
  }
  // The started tool sends one stdout line, then a closed event.
  EXPECT_EQ(kinds, (std::vector<std::string>{"stdout", "closed"}));
}

TEST(HeadlessBridge, LaunchArgumentsInlineAndTaskCommandsAndEvents) {
  std::string input =
      "{\"id\":1,\"cmd\":\"was_launched_from_autostart\"}\n"
      "{\"id\":2,\"cmd\":\"take_pending_launch_urls\",\"args\":{}}\n"
      "{\"id\":3,\"cmd\":\"take_pending_launch_urls\"}\n"
      "{\"id\":4,\"cmd\":\"kill_app_bin_tool\",\"args\":{\"pid\":\"x\"}}\n"
      "{\"id\":5,\"cmd\":\"startup_timings\"}\n"
      "{\"id\":6,\"cmd\":\"restore_main_window\"}\n"
      "{\"id\":8,\"cmd\":\"Restore_main_window\"}\n";
  // The uppercase scheme still counts as a deep link and '--AUTOSTART' still counts as the flag.
  // The payload keeps the original spellings.
  BridgeRun run = run_bridge({"QUORVEX://Open?screen=logs", "--AUTOSTART", "quorvex://b"}, input);
  EXPECT_EQ(run.exit_status, 0);
  ASSERT_FALSE(run.lines.empty());
  // The deep-link event is the very first output line, before any reply.
  EXPECT_EQ(run.lines[0], json({{"event", "deep-link-received"},
                                {"payload", {"QUORVEX://Open?screen=logs", "quorvex://b"}}}));

  auto replies = replies_by_id(run);
  EXPECT_EQ(replies[1]["value"], true);
  EXPECT_EQ(replies[2]["value"], json({"QUORVEX://Open?screen=logs", "quorvex://b"}));
  // Taking the URLs empties them, so the second call gets an empty array. Passing {} and passing
  // no args behave the same.
  EXPECT_EQ(replies[3]["value"], json::array());
  // The task's answer arrives although the input ended right after it.
  EXPECT_EQ(replies[4]["error"],
            "invalid args `pid` for command `kill_app_bin_tool`: invalid type: string \"x\", "
            "expected u32");
  EXPECT_TRUE(replies[5]["value"]["setupCompleteMs"].is_number_unsigned());
  // The headless bridge has no main window.
  EXPECT_EQ(replies[6]["error"], "Main window is unavailable");
  // Command names are case-sensitive.
  EXPECT_EQ(replies[8]["error"], "Command Restore_main_window not found");

  // Inline replies keep the order of their calls.
  std::vector<int> inline_order;
  for (const json& line : run.lines)
    if (line.contains("id") && line["id"] != 4) inline_order.push_back(line["id"]);
  EXPECT_EQ(inline_order, (std::vector<int>{1, 2, 3, 5, 6, 8}));
}

}  // namespace
}  // namespace quorvex
