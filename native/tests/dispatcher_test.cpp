#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "appshell/call_router.h"
#include "appshell/text_address.h"
#include "commands/command_table.h"
#include "commands/file_system_commands.h"
#include "commands/tool_download.h"
#include "host_fake_app.h"
#include "loopback_server.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::HostFakeApp;

// Runs one call through the host command table and returns its answer, waiting on the main
// loop for task commands; `at_once` tells whether it came before the dispatcher returned.
std::optional<Result<json>> call(App& app, const std::string& command, json args,
                                 bool* recognised = nullptr, bool* at_once = nullptr) {
  // Shared with the responder, which a task calls from the main loop.
  auto answer = std::make_shared<std::optional<Result<json>>>();
  bool known = invoke_handler(
      app, Call{command, std::move(args), [answer](Result<json> result) { *answer = result; }});
  if (recognised) *recognised = known;
  if (at_once) *at_once = answer->has_value();
  while (known && !*answer) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// The fifty-one commands. Sixteen task commands, plus seven that would otherwise hold the
// window's thread for as long as they run: the pip upgrade, the staging copy, the support ZIP,
// the folder ZIP, the install detection, which waits for the package database, and the reads
// and writes of whole text files, which for a state file of tens of megabytes take a while.
TEST(CommandTable, HoldsTheFiftyOneCommandsTwentyThreeAsTasks) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 51u);
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const CommandSpec& spec) { return spec.runs == Runs::Task; }),
            23);
  std::vector<std::string_view> names;
  for (const CommandSpec& spec : table) names.push_back(spec.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

struct ArgRow {
  std::string command;
  json args;
  std::string failure;
};

TEST(CommandDispatch, ArgumentFailuresNameKeyAndCommand) {
  HostFakeApp app;
  const ArgRow rows[] = {
      {"read_text_file", json::object(),
       "invalid args `path` for command `read_text_file`: missing required key"},
      {"read_text_file",
       {{"path", nullptr}},
       "invalid args `path` for command `read_text_file`: invalid type: null, expected a string"},
      {"write_text_file",
       {{"path", "/tmp/x"}, {"contents", 5}},
       "invalid args `contents` for command `write_text_file`: invalid type: integer `5`, "
       "expected a string"},
      {"write_text_file",
       {{"contents", 5}},
       "invalid args `path` for command `write_text_file`: missing required key"},
      {"set_autostart_enabled",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_autostart_enabled`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"copy_files_to_clipboard",
       {{"paths", {"a", 1}}},
       "invalid args `paths` for command `copy_files_to_clipboard`: invalid type: integer `1`, "
       "expected a string"},
      {"sync_runtime_settings",
       {{"payload", {{"closeToTray", true}}}},
       "invalid args `payload` for command `sync_runtime_settings`: missing field "
       "`trayLeftClickAction`"},
      {"update_tray_state",
       {{"payload", {{"activeDownloads", -1}}}},
       "invalid args `payload` for command `update_tray_state`: invalid value: integer `-1`, "
       "expected u64"},
      {"startup_timings", json::array(),
       "invalid args for command `startup_timings`: expected a JSON object, got sequence"},
  };
  for (const ArgRow& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args.dump());
    auto answer = call(app, row.command, row.args);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), row.failure);
  }
}

TEST(CommandDispatch, OptionalArgumentsAbsentOrNullAreNone) {
  auto table = command_table();
  auto spec = std::find_if(table.begin(), table.end(), [](const CommandSpec& candidate) {
    return candidate.name == "run_app_bin_tool";
  });
  ASSERT_NE(spec, table.end());
  const json base = {{"binaryName", "yt-dlp"}, {"args", {"--version"}}};
  json with_nulls = base;
  with_nulls["timeoutMs"] = nullptr;
  with_nulls["env"] = nullptr;
  for (const json& args : {base, with_nulls}) {
    auto decoded = decode_args(spec->name, spec->args, args);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_FALSE(decoded.value().u64_or_null("timeoutMs"));
    EXPECT_FALSE(decoded.value().text_map_or_null("env"));
  }
  json given = base;
  given["timeoutMs"] = 2500;
  given["env"] = {{"LANG", "C"}};
  auto decoded = decode_args(spec->name, spec->args, given).value();
  EXPECT_EQ(decoded.u64_or_null("timeoutMs"), 2500u);
  EXPECT_EQ(decoded.text_map_or_null("env")->at("LANG"), "C");
  EXPECT_EQ(decoded.texts("args"), std::vector<std::string>{"--version"});
}

TEST(CommandDispatch, RefusedSettingsKeepThePreviousOnes) {
  HostFakeApp app;
  json good = {{"closeToTray", true},
               {"trayLeftClickAction", "open-app"},
               {"trayDoubleClickAction", "open-app"},
               {"trayMenuShowHideItem", true},
               {"extra", "ignored"}};
  ASSERT_TRUE(call(app, "sync_runtime_settings", {{"payload", good}})->ok());
  json bad = good;
  bad["trayDoubleClickAction"] = "quick-panel";
  bad["closeToTray"] = false;
  EXPECT_FALSE(call(app, "sync_runtime_settings", {{"payload", bad}})->ok());
  bool close_to_tray = false;
  app.runtime().runtime_settings.access(
      [&](RuntimeSettingsPayload& settings) { close_to_tray = settings.close_to_tray; });
  EXPECT_TRUE(close_to_tray);
}

TEST(CommandDispatch, NamesAreExactAndUnknownOnesAreNotAnswered) {
  HostFakeApp app;
  for (const char* name : {"Startup_timings", "STARTUP_TIMINGS", "startup_timings ", "nope"}) {
    bool recognised = true;
    EXPECT_FALSE(call(app, name, json::object(), &recognised));
    EXPECT_FALSE(recognised) << name;
  }
  std::optional<Result<json>> answer;
  route_call(app, ApplicationContext{}, "Startup_timings", json::object(),
             [&](Result<json> result) { answer = std::move(result); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Command Startup_timings not found");
}

TEST(CommandDispatch, InlineCommandsAnswerBeforeReturning) {
  HostFakeApp app(true);
  bool at_once = false;
  auto answer = call(app, "was_launched_from_autostart", {{"unused", 1}}, nullptr, &at_once);
  EXPECT_TRUE(at_once);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value(), json(true));
  EXPECT_EQ(call(app, "take_pending_launch_urls", nullptr)->value(), json::array());
  EXPECT_EQ(call(app, "restore_main_window", json::object())->error(),
            "Main window is unavailable");
}

// A long text read for the page leaves by address: the reply names where the page fetches it,
// once, and the bytes there are the file's, packed. A short one stays in the reply, and a read
// without `byAddress` answers the text as it always did. The read's checks and refusals are those
// of any read, and a refused read hands nothing off.
TEST(CommandDispatch, LongTextsAreReadByAddress) {
  testing::TempTree tree;
  HostFakeApp app;
  const std::string short_text = "{\"title\": \"caf\xC3\xA9\"}";
  const std::string long_text = "[\"caf\xC3\xA9\"" + std::string(kHandoffBytes, ' ') + "]";
  const std::string short_path = tree.write("state/settings.json", short_text);
  const std::string long_path = tree.write("state/history.json", long_text);

  EXPECT_EQ(call(app, "read_text_file", {{"path", long_path}})->value(), json(long_text));
  EXPECT_EQ(call(app, "read_text_file", {{"path", short_path}, {"byAddress", true}})->value(),
            (json{{"text", short_text}}));
  const json handed =
      call(app, "read_text_file", {{"path", long_path}, {"byAddress", true}})->value();
  EXPECT_EQ(handed["bytes"], long_text.size());
  const std::string address = handed["address"];
  ASSERT_TRUE(address.starts_with("app://localhost/read/")) << address;
  auto token = text_request_token(address.substr(std::string_view("app://localhost").size()), "GET",
                                  nullptr);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(text_handoffs().take(token.value()), gzip(long_text).value());
  EXPECT_EQ(text_handoffs().take(token.value()), std::nullopt);

  const std::string missing = tree.path("state/missing.json");
  const std::string oversize = tree.write("state/oversize.json", "[");
  std::filesystem::resize_file(oversize, kMaxTextFileBytes + 1);
  const std::string latin1 =
      tree.write("state/latin1.json", "[\"caf\xE9\"]" + std::string(kHandoffBytes, ' '));
  const std::pair<std::string, std::string> refusals[] = {
      {"state/history.json", "Path is not absolute: state/history.json"},
      {missing, "Failed to read file: No such file or directory (os error 2)"},
      {oversize, "Failed to read file: " + oversize + " is larger than 256 MiB"},
      {latin1, "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& [path, refusal] : refusals) {
    SCOPED_TRACE(path);
    EXPECT_EQ(call(app, "read_text_file", {{"path", path}, {"byAddress", true}})->error(), refusal);
    EXPECT_EQ(text_handoffs().drop_expired(), 0u) << "a refused read handed a text off";
  }
}

// Read as lines, a file answers the lines it could read, and how many it could not, the same way
// whatever its length.
TEST(CommandDispatch, ALineReadNamesWhatItLeftOut) {
  testing::TempTree tree;
  HostFakeApp app;
  const std::string path = tree.write("state/logs.journal", "{}\n\xFF\n[]\n{");
  EXPECT_EQ(call(app, "read_text_file", {{"path", path}, {"lines", true}})->value(),
            (json{{"text", "{}\n[]\n"}, {"skipped", 1}, {"partial", true}}));
  const std::string long_line = std::string(kHandoffBytes, ' ') + "\n";
  tree.write("state/logs.journal", long_line + "\xFF\n");
  const json handed =
      call(app, "read_text_file", {{"path", path}, {"lines", true}, {"byAddress", true}})->value();
  EXPECT_EQ(handed["bytes"], long_line.size());
  EXPECT_EQ(handed["skipped"], 1);
  EXPECT_EQ(handed["partial"], false);
  const std::string address = handed["address"];
  auto token = text_request_token(address.substr(std::string_view("app://localhost").size()), "GET",
                                  nullptr);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(text_handoffs().take(token.value()), gzip(long_line).value());
}

TEST(CommandDispatch, EveryCommandHasItsBody) {
  for (const CommandSpec& spec : command_table()) {
    EXPECT_NE(spec.body, nullptr) << spec.name;
  }
}

TEST(CommandDispatch, TaskCommandsAnswerLaterOnTheMainThread) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  HostFakeApp app;
  std::optional<Result<json>> answer;
  std::thread::id answered_on;
  ASSERT_TRUE(
      invoke_handler(app, Call{"kill_app_bin_tool", {{"pid", -4}}, [&](Result<json> result) {
                                 answered_on = std::this_thread::get_id();
                                 answer = std::move(result);
                               }}));
  EXPECT_FALSE(answer) << "a task must not answer inside the dispatcher";
  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(context, FALSE);
  g_main_context_release(context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(answer->error(),
            "invalid args `pid` for command `kill_app_bin_tool`: invalid value: integer `-4`, "
            "expected u32");
}

TEST(CommandDispatch, ShortTasksAnswerWhileTransfersHang) {
  // A server that lets connections in but never answers: every download waits on it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 512), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  HostFakeApp app;
  testing::TempTree tree;
  // More hanging transfers than the task threads there once were.
  constexpr int kTransfers = 140;
  int transfers_answered = 0;
  for (int i = 0; i < kTransfers; ++i) {
    invoke_handler(app, Call{"download_url_to_file",
                             {{"url", url}, {"dest", tree.path("t" + std::to_string(i))}},
                             [&](Result<json>) { ++transfers_answered; }});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::optional<Result<json>> deleted;
  const auto asked = std::chrono::steady_clock::now();
  invoke_handler(app, Call{"delete_file",
                           {{"path", tree.write("old.jpg", "x")}},
                           [&](Result<json> result) { deleted = std::move(result); }});
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!deleted && g_get_monotonic_time() < deadline) g_main_context_iteration(context, FALSE);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(deleted && deleted->ok());
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(transfers_answered, 0);

  // Hanging up on them ends the transfers, so none outlives the test.
  ::close(listener);
  deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (transfers_answered < kTransfers && g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, FALSE);
  g_main_context_release(context);
  EXPECT_EQ(transfers_answered, kTransfers);
}

// Transfers that stay just inside the stall limit (a byte every 20 s) run for as long as their
// server likes; however many of them run, they must not keep other work waiting: a version
// lookup, a tool run (a probe), an install, and one more transfer, which answers within its own
// limits whatever the others do.
TEST(CommandDispatch, TricklingTransfersHoldUpNoOtherWork) {
  testing::TempTree tree;
  testing::ScopedEnv data_home("XDG_DATA_HOME", tree.path("xdg"));
  tree.write("xdg/com.tivon.quorvex/bin/ffprobe", "#!/bin/sh\necho probed\n", 0755);
  const std::string tool = "#!/bin/sh\necho 2024.08.06\n";
  const std::string digest = sha256_file(tree.write("yt-dlp", tool)).value();
  std::optional<testing::LoopbackServer> server;
  server.emplace([&](const testing::Seen& seen) -> testing::Reply {
    using testing::Reply;
    if (seen.target.starts_with("/slow/")) {
      return testing::streamed([](const testing::SendPiece& send, const auto& pause) {
        while (send("z") && pause(20'000)) {
        }
      });
    }
    if (seen.target == "/repos/yt-dlp/yt-dlp/releases/latest")
      return Reply{200, "OK", {}, R"({"tag_name":"2024.08.06"})"};
    if (seen.target == "/fast.jpg")
      return Reply{200, "OK", {{"Content-Type", "image/jpeg"}}, "jpg"};
    if (seen.target == "/form") return Reply{200, "OK", {}, "answered " + seen.body};
    if (seen.target.ends_with("/SHA2-256SUMS"))
      return Reply{200, "OK", {}, digest + "  yt-dlp\n" + digest + "  yt-dlp_linux\n"};
    if (seen.target.starts_with("/yt-dlp/yt-dlp/releases/latest/download/"))
      return Reply{200, "OK", {}, tool};
    return Reply{404, "Not Found", {}, "no"};
  });
  testing::ScopedEnv web("QUORVEX_GITHUB_URL", server->url(""));
  testing::ScopedEnv api("QUORVEX_GITHUB_API_URL", server->url(""));

  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  HostFakeApp app;
  constexpr int kTransfers = 128;
  int transfers_answered = 0;
  for (int i = 0; i < kTransfers; ++i) {
    const std::string name = std::to_string(i);
    invoke_handler(app, Call{"download_url_to_file",
                             {{"url", server->url("/slow/" + name)},
                              {"dest", tree.path("media/" + name + ".mp4")}},
                             [&](Result<json>) { ++transfers_answered; }});
  }
  auto turn_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(context, FALSE);
  };
  turn_until([&] { return server->requests().size() >= kTransfers; }, std::chrono::seconds(30));
  ASSERT_EQ(server->requests().size(), static_cast<size_t>(kTransfers));

  struct Asked {
    const char* command;
    json args;
    std::optional<Result<json>> answer;
  };
  Asked asked[] = {
      {"fetch_latest_ytdlp_version", {{"channel", nullptr}}, {}},
      {"run_app_bin_tool", {{"binaryName", "ffprobe"}, {"args", json::array()}}, {}},
      {"download_tools", {{"tools", {"yt-dlp"}}}, {}},
      {"download_url_to_file",
       {{"url", server->url("/fast.jpg")}, {"dest", tree.path("thumbs/fast.jpg")}},
       {}},
      {"post_form_for_text", {{"url", server->url("/form")}, {"body", "a=1"}}, {}},
  };
  for (Asked& one : asked) {
    invoke_handler(app, Call{one.command, one.args,
                             [&one](Result<json> result) { one.answer = std::move(result); }});
  }
  turn_until(
      [&] {
        return std::all_of(std::begin(asked), std::end(asked),
                           [](const Asked& one) { return one.answer.has_value(); });
      },
      std::chrono::seconds(15));
  for (const Asked& one : asked) {
    ASSERT_TRUE(one.answer) << one.command << " waited behind the transfers";
    EXPECT_TRUE(one.answer->ok()) << one.command << ": " << one.answer->error();
  }
  EXPECT_EQ(asked[0].answer->value(), "2024.08.06");
  EXPECT_EQ(asked[1].answer->value()["stdout"], "probed\n");
  EXPECT_EQ(asked[2].answer->value()["allSucceeded"], true);
  EXPECT_EQ(testing::read_all(tree.path("thumbs/fast.jpg")), "jpg");
  EXPECT_EQ(asked[4].answer->value(), "answered a=1");
  EXPECT_EQ(transfers_answered, 0);

  // Stopping the server ends the transfers, so none outlives the test.
  server.reset();
  turn_until([&] { return transfers_answered == kTransfers; }, std::chrono::seconds(60));
  g_main_context_release(context);
  EXPECT_EQ(transfers_answered, kTransfers);
}

// A posted request is read only up to the length its sender declares: one past the limit is
// refused before a byte of it is read, and the others fill one buffer of the declared size.
TEST(BridgeRequests, PostedBodiesAreReadOnlyAsLongAsDeclared) {
  constexpr std::size_t kLimit = 1 << 20;
  struct Row {
    const char* declared;
    std::string answer;  // the text read, or the refusal
  };
  const Row rows[] = {
      {"7", "abc\ndef"},
      {nullptr, "Request does not declare its length"},
      {"", "Request does not declare its length"},
      {" 7", "Request does not declare its length"},
      {"-7", "Request does not declare its length"},
      {"0x7", "Request does not declare its length"},
      {"1048577", "Request is larger than 1 MiB"},
      {"99999999999999999999999", "Request is larger than 1 MiB"},
      {"6", "Request is not as long as it declares"},
      {"8", "Request is not as long as it declares"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.declared ? row.declared : "(none)");
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data("abc\ndef", 7, nullptr);
    auto body = read_declared_body(stream, row.declared, kLimit);
    EXPECT_EQ(body ? body.value() : body.error(), row.answer);
    if (!body && !row.answer.starts_with("Request is not")) {
      EXPECT_EQ(g_seekable_tell(G_SEEKABLE(stream)), 0) << "read before refusing";
    }
  }
}

// Bytes of a field of /proc/self/status ("VmRSS", "VmHWM").
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// The answer to one post to the bridge address: the reply, "taken" for a part before the last,
// or "no answer".
struct PostAnswer {
  std::optional<Result<json>> reply;
  bool taken = false;
};

PostAnswer post(App& app, RequestParts& parts, const PostedHeaders& headers,
                std::string_view body) {
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  // Shared with the responder: a routed request is answered later, from the main loop.
  auto answer = std::make_shared<PostAnswer>();
  route_posted_request(
      app, ApplicationContext{}, parts, headers, stream, [answer] { answer->taken = true; },
      [answer](Result<json> result) { answer->reply = std::move(result); });
  while (!answer->taken && !answer->reply) g_main_context_iteration(nullptr, TRUE);
  return *answer;
}

// Sends a request the way the relay posts one to the bridge address (its JSON line, a line feed,
// then the long argument's text), whole or in parts of `part_bytes`, and answers the reply.
Result<json> post_request(App& app, const std::string& posted, std::size_t part_bytes = 0) {
  RequestParts parts;
  const std::string length = std::to_string(posted.size());
  if (part_bytes == 0) {
    auto answer = post(app, parts, {length.c_str()}, posted);
    return answer.reply.value_or(fail("no answer"));
  }
  for (std::size_t offset = 0; offset < posted.size(); offset += part_bytes) {
    const std::string at = std::to_string(offset);
    auto answer = post(app, parts, {length.c_str(), "upload-1", at.c_str()},
                       std::string_view(posted).substr(offset, part_bytes));
    if (!answer.taken) return answer.reply.value_or(fail("no answer"));
  }
  return fail("every part was taken and none answered");
}

// A state file near its limit is written often; the host holds its text once on the way from
// the posted bytes to the file, never a copy per step (the request, its arguments, the body's
// own), whether it comes in one post or in parts.
TEST(BridgeRequests, AWriteCostsItsSizeOnce) {
  constexpr std::size_t kSize = 100'000'000;
  constexpr std::size_t kSlack = 16 << 20;
  testing::TempTree tree;
  HostFakeApp app;
  struct Row {
    json args;
    std::size_t part_bytes;
  };
  const Row rows[] = {
      {json::object(), 0},
      {{{"version", "v1"}}, 0},
      {{{"version", "v1"}}, kRequestPartBytes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump() + " in parts of " + std::to_string(row.part_bytes));
    json args = {{"path", tree.path("state/history.json")}};
    args.update(row.args);
    // The page's bytes are in memory before the peak is measured, as the web view's are.
    const std::string posted =
        json{{"id", 1}, {"cmd", "write_text_file"}, {"args", args}, {"body", "contents"}}.dump() +
        "\n" + std::string(kSize, 'x');
    // Writing 5 resets the peak to the present resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_bytes("VmRSS");
    const Result<json> answer = post_request(app, posted, row.part_bytes);
    const std::size_t peak = status_bytes("VmHWM");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(std::filesystem::file_size(tree.path("state/history.json")), kSize);
    EXPECT_LE(peak - before, kSize * 3 / 2 + kSlack)
        << "a write of " << (kSize >> 20) << " MiB raised the peak by " << ((peak - before) >> 20)
        << " MiB";
  }
}

// A long request comes in parts, one after the other; each part declares the whole length and
// its own offset, and any fault ends its upload with a refusal.
TEST(BridgeRequests, PartsOfALongRequestComeTogether) {
  testing::TempTree tree;
  HostFakeApp app;
  const std::string target = tree.path("parts.json");
  const std::string request =
      json{
          {"id", 1}, {"cmd", "write_text_file"}, {"args", {{"path", target}}}, {"body", "contents"}}
          .dump() +
      "\n[1, 2, 3]";
  const std::string length = std::to_string(request.size());
  const std::string wrong_length = std::to_string(request.size() + 1);
  struct Part {
    const char* upload;
    std::string declared;
    std::string offset;
    std::size_t from, to;  // the bytes of the request it carries
  };
  struct Row {
    const char* name;
    std::vector<Part> parts;
    std::string last_answer;  // "taken", "ok", or the refusal of the last part
  };
  const std::size_t size = request.size();
  const Row rows[] = {
      {"in order", {{"u", length, "0", 0, 40}, {"u", length, "40", 40, size}}, "ok"},
      {"three parts",
       {{"u", length, "0", 0, 1}, {"u", length, "1", 1, 2}, {"u", length, "2", 2, size}},
       "ok"},
      {"one still to come", {{"u", length, "0", 0, 40}}, "taken"},
      {"a part skipped",
       {{"u", length, "0", 0, 40}, {"u", length, "50", 50, size}},
       "Request part arrived out of order"},
      {"a first part that is not the first",
       {{"u", length, "40", 40, size}},
       "Request part arrived out of order"},
      {"an offset that is no number",
       {{"u", length, "x", 0, size}},
       "Request part arrived out of order"},
      {"lengths that differ",
       {{"u", length, "0", 0, 40}, {"u", wrong_length, "40", 40, size}},
       "Request parts declare different lengths"},
      {"a last part longer than the rest",
       {{"u", std::to_string(size - 1), "0", 0, 40},
        {"u", std::to_string(size - 1), "40", 40, size}},
       "Request is not as long as it declares"},
      {"a part past the end",
       {{"u", std::to_string(size - 1), "0", 0, size}},
       "Request is not as long as it declares"},
      {"no upload name", {{"", length, "0", 0, size}}, "Request part has no upload name"},
      {"no length", {{"u", "", "0", 0, size}}, "Request does not declare its length"},
      {"too long",
       {{"u", std::to_string(kMaxBridgeBody + 1), "0", 0, size}},
       "Request is larger than 257 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(target);
    RequestParts parts;
    PostAnswer answer;
    for (const Part& part : row.parts) {
      answer = post(app, parts, {part.declared.c_str(), part.upload, part.offset.c_str()},
                    std::string_view(request).substr(part.from, part.to - part.from));
    }
    if (row.last_answer == "taken") {
      EXPECT_TRUE(answer.taken);
      EXPECT_FALSE(answer.reply);
    } else if (row.last_answer == "ok") {
      ASSERT_TRUE(answer.reply && answer.reply->ok());
      EXPECT_EQ(testing::read_all(target), "[1, 2, 3]");
    } else {
      ASSERT_TRUE(answer.reply);
      EXPECT_EQ(answer.reply->error(), row.last_answer);
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }

  // A refused part ends its upload; uploads under way are few; a page that goes away takes its
  // unfinished ones with it.
  RequestParts parts;
  const auto first_part = [&](const char* upload) {
    return post(app, parts, {length.c_str(), upload, "0"}, std::string_view(request).substr(0, 4));
  };
  EXPECT_TRUE(first_part("a").taken);
  EXPECT_EQ(post(app, parts, {length.c_str(), "a", "9"}, "x").reply->error(),
            "Request part arrived out of order");
  EXPECT_EQ(post(app, parts, {length.c_str(), "a", "4"}, "x").reply->error(),
            "Request part arrived out of order");
  for (const char* upload : {"b", "c", "d", "e"}) EXPECT_TRUE(first_part(upload).taken);
  EXPECT_EQ(first_part("f").reply->error(), "Too many requests are arriving in parts at once");
  parts.clear();
  EXPECT_TRUE(first_part("f").taken);
}

TEST(BridgeRequests, ParseAndEnvelope) {
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {R"({"id":1,"cmd":"startup_timings","args":{}})", ""},
      {R"({"id":2,"cmd":"startup_timings"})", ""},
      {"not json", "Request is not valid JSON"},
      {R"({"id":1,"cmd":"x","args":{"n":88e808}})", "Request is not valid JSON"},
      {"[1,2]", "Request must be a JSON object"},
      {R"({"cmd":"x"})", "Request has no `id` number"},
      {R"({"id":3,"cmd":7})", "Request has no `cmd` text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_bridge_request(row.text).error, row.error);
  }
  EXPECT_EQ(parse_bridge_request(R"({"id":3,"cmd":7})").id, json(3));

  // A long argument travels after the request, which names it under "body".
  struct BodyRow {
    std::string head;
    std::optional<std::string> body;
    std::string error;
  };
  const BodyRow body_rows[] = {
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"},"body":"contents"})",
       "[\n  \"\xC3\xA9\"\n]", ""},
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"}})", "text",
       "Request body has no argument name"},
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"},"body":"contents"})", std::nullopt,
       "Request body has no argument name"},
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"},"body":7})", "text",
       "Request body has no argument name"},
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"},"body":"path"})", "text",
       "Request body cannot be the argument `path`"},
      {R"({"id":4,"cmd":"write_text_file","args":[],"body":"contents"})", "text",
       "Request body cannot be the argument `contents`"},
      {R"({"id":4,"cmd":"write_text_file","args":{"path":"/a"},"body":"contents"})",
       std::string("a\xff"), "Request body is not UTF-8 text"},
  };
  for (const BodyRow& row : body_rows) {
    SCOPED_TRACE(row.head);
    BridgeRequest request = parse_bridge_request(row.head, row.body);
    EXPECT_EQ(request.error, row.error);
    if (row.error.empty()) EXPECT_EQ(request.args, json({{"path", "/a"}, {"contents", *row.body}}));
  }
  EXPECT_EQ(reply_envelope(json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_envelope(fail("Boom")), R"({"ok":false,"error":"Boom"})");
  // Text that is not UTF-8 still makes a reply instead of an exception.
  EXPECT_EQ(reply_envelope(json(std::string("a\xff"))),
            "{\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace quorvex
