#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_bin.h"
#include "commands/command_table.h"
#include "core/app.h"

namespace quorvex::testing {

// An application without a window that records what the host announces.
class HostFakeApp : public App {
 public:
  explicit HostFakeApp(bool autostart = false)
      : runtime_(std::chrono::steady_clock::now(), autostart) {}

  RuntimeState& runtime() override { return runtime_; }
  AppBinChildren& children() override { return children_; }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    events.emplace_back(event, payload);
  }
  GtkWindow* main_window() override { return nullptr; }
  void request_exit(int code) override {
    bool flag = false;
    runtime_.exit_requested.access([&](bool& value) { flag = value; });
    exit_requests.push_back(code);
    exit_flag_at_request.push_back(flag);
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<int> exit_requests;
  std::vector<bool> exit_flag_at_request;

 private:
  RuntimeState runtime_;
  AppBinChildren children_;
};

// Calls a command of the table that runs as a task: it must not answer before its worker has
// run, so the main loop turns until the answer arrives.
inline Result<nlohmann::ordered_json> call_task(App& app, std::string command,
                                                nlohmann::ordered_json args) {
  std::optional<Result<nlohmann::ordered_json>> answer;
  invoke_handler(app,
                 Call{std::move(command), std::move(args),
                      [&](Result<nlohmann::ordered_json> result) { answer = std::move(result); }});
  EXPECT_FALSE(answer) << "answered before the worker ran";
  while (!answer) g_main_context_iteration(nullptr, TRUE);
  return std::move(answer).value();
}

}  // namespace quorvex::testing
