// quorvex-bridge: the host without a window, for tests. Requests come as JSON lines on stdin
// ({"id":1,"cmd":"…","args":{…}}); replies ({"id":1,"ok":true,"value":…} or
// {"id":1,"ok":false,"error":"…"}) and events ({"event":"…","payload":…}) go out as JSON lines on
// stdout. The process ends at the end of its input, once every outstanding call has answered.
// Its own arguments are handled like the application's: launch links and --autostart.

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "appshell/call_router.h"
#include "commands/app_bin.h"
#include "commands/command_table.h"
#include "commands/startup.h"
#include "config/context.h"
#include "core/app.h"
#include "core/worker_pool.h"
#include "platform/tool_owner.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

using Line = nlohmann::ordered_json;

void write_line(const Line& message) {
  std::string line = message.dump(-1, ' ', false, Line::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class HeadlessApp final : public App {
 public:
  HeadlessApp(std::unique_ptr<RuntimeState> runtime, GMainLoop* loop)
      : runtime_(std::move(runtime)), loop_(loop) {}

  RuntimeState& runtime() override { return *runtime_; }
  AppBinChildren& children() override { return children_; }
  GtkWindow* main_window() override { return nullptr; }

  void emit(const std::string& event, const json& payload) override {
    run_on_main_thread([event, payload] { write_line({{"event", event}, {"payload", payload}}); });
  }

  void request_exit(int code) override {
    run_on_main_thread([this, code] {
      exit_code = code;
      g_main_loop_quit(loop_);
    });
  }

  int exit_code = 0;

 private:
  std::unique_ptr<RuntimeState> runtime_;
  AppBinChildren children_;
  GMainLoop* loop_;
};

struct Bridge {
  HeadlessApp* app;
  const ApplicationContext* context;
  GMainLoop* loop;
  std::size_t outstanding = 0;
  bool input_ended = false;

  void finish_if_done() {
    if (input_ended && outstanding == 0) g_main_loop_quit(loop);
  }

  void handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    BridgeRequest request = parse_bridge_request(line);
    if (!request.error.empty()) {
      write_line({{"id", request.id}, {"ok", false}, {"error", request.error}});
      return;
    }
    ++outstanding;
    json id = request.id;
    route_call(*app, *context, request.command, std::move(request.args),
               [this, id](Result<json> result) {
                 if (result)
                   write_line({{"id", id}, {"ok", true}, {"value", result.value()}});
                 else
                   write_line({{"id", id}, {"ok", false}, {"error", result.error()}});
                 --outstanding;
                 finish_if_done();
               });
  }
};

// Reads stdin on its own thread so that a slow writer never stalls the event loop; each line is
// handled on the main thread in input order.
void read_input(Bridge* bridge) {
  std::string line;
  bool too_long = false;
  auto flush_line = [&] {
    if (too_long) {
      run_on_main_thread([] {
        write_line(
            {{"id", nullptr},
             {"ok", false},
             {"error", "Request line is longer than " + std::to_string(kMaxLine) + " bytes"}});
      });
    } else {
      run_on_main_thread([bridge, text = std::move(line)] { bridge->handle_line(text); });
    }
    line.clear();
    too_long = false;
  };
  char buffer[65536];
  for (;;) {
    ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) {
      if (buffer[i] == '\n') {
        flush_line();
      } else if (!too_long) {
        line.push_back(buffer[i]);
        if (line.size() > kMaxLine) {
          too_long = true;
          line = std::string();
        }
      }
    }
  }
  if (!line.empty() || too_long) flush_line();
  run_on_main_thread([bridge] {
    bridge->input_ended = true;
    bridge->finish_if_done();
  });
}

int run_bridge(int argc, char** argv) {
  own_started_tools();
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> links = collect_launch_urls(args);
  bool autostart = is_autostart_launch(args);
  auto runtime = std::make_unique<RuntimeState>(std::chrono::steady_clock::now(), autostart);
  ApplicationContext context = create_context_on_thread(embedded_asset_table());

  GMainContext* main_context = g_main_context_default();
  g_main_context_acquire(main_context);
  GMainLoop* loop = g_main_loop_new(main_context, FALSE);
  HeadlessApp app(std::move(runtime), loop);
  Bridge bridge{&app, &context, loop};

  if (auto status = setup_app(app, links, autostart); !status)
    std::fprintf(stderr, "quorvex-bridge: setup failed: %s\n", status.error().c_str());

  // As in the app: no request before the tools an earlier instance left have ended.
  platform::wait_until_tools_may_start();
  std::thread(read_input, &bridge).detach();
  g_main_loop_run(loop);
  std::fflush(nullptr);
  return app.exit_code;
}

}  // namespace
}  // namespace quorvex

int main(int argc, char** argv) {
  int code = quorvex::run_bridge(argc, argv);
  // The stdin reader and the workers may still be running; leave without joining them.
  std::_Exit(code);
}
