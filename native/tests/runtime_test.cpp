/*
 * Tests the runtime commands over a HostFakeApp. It covers decoding of the settings, tray state
 * and Windows toast payloads, down to their exact error texts. It also covers the commands that
 * read or change the app's shared runtime state. Each piece of that state sits behind its own
 * lock, which a throw inside access poisons. Every command then answers a fixed text naming that
 * lock, and a quit whose flag lock is poisoned requests no exit.
 */
#include "commands/runtime.h"

#include <gtest/gtest.h>

#include "host_fake_app.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::HostFakeApp;

// A complete, valid settings payload; the rows below change or drop one field of it.
const json kSettings = {{"closeToTray", true},
                        {"trayLeftClickAction", "open-app"},
                        {"trayDoubleClickAction", "open-app"},
                        {"trayMenuShowHideItem", true}};

// Takes base by value, so each row gets its own changed copy and kSettings stays whole.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

struct DecodeRow {
  json payload;
  // An empty failure text means the payload is expected to decode.
  std::string failure;  // empty: decodes
};

TEST(RuntimeSettingsPayload, DecodesByTextAndRefusesFaults) {
  // Unknown keys are ignored, but case matters and each action has its own variants. quick-panel
  // is refused for the double click while the left click lists it, and Open-App fails only for its
  // case.
  const DecodeRow rows[] = {
      {kSettings, ""},
      {with(kSettings, "unexpected", 1), ""},
      {with(kSettings, "trayLeftClickAction", "none"), ""},
      {with(kSettings, "trayDoubleClickAction", "quick-panel"),
       "unknown variant `quick-panel`, expected one of `none`, `open-app`"},
      {with(kSettings, "trayLeftClickAction", "Open-App"),
       "unknown variant `Open-App`, expected one of `quick-panel`, `open-app`, `none`"},
      {without(kSettings, "trayMenuShowHideItem"), "missing field `trayMenuShowHideItem`"},
      {with(kSettings, "closeToTray", "true"), "invalid type: string \"true\", expected a boolean"},
      {with(kSettings, "closeToTray", nullptr), "invalid type: null, expected a boolean"},
      {json::array(), "invalid type: sequence, expected a map"},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto decoded = decode_runtime_settings_payload(row.payload);
    // Comparing the error text, or an empty one on success, shows expected and actual failure in
    // one check.
    EXPECT_EQ(decoded.ok() ? "" : decoded.error(), row.failure);
  }
  auto decoded = decode_runtime_settings_payload(kSettings).value();
  EXPECT_TRUE(decoded.close_to_tray);
  EXPECT_EQ(decoded.tray_left_click_action, TrayLeftClickAction::OpenApp);
  EXPECT_EQ(decoded.tray_double_click_action, TrayDoubleClickAction::OpenApp);
}

TEST(TrayStatePayload, CountsAreUnsigned64BitIntegers) {
  // The largest u64 value must decode, so counts span the full unsigned 64-bit range.
  const json base = {{"activeDownloads", 2},
                     {"failedJobs", 0},
                     {"queuePaused", false},
                     {"appUpdateAvailable", true},
                     {"toolUpdateCount", 18446744073709551615ull}};
  // One past the u64 maximum is parsed as a double, hence the floating point text. 1.0 is refused
  // although whole, because its JSON type is a float.
  const DecodeRow rows[] = {
      {base, ""},
      {json::parse(R"({"activeDownloads":3,"failedJobs":0,"queuePaused":true,
                       "appUpdateAvailable":false,"toolUpdateCount":1})"),
       ""},
      {with(base, "activeDownloads", -1), "invalid value: integer `-1`, expected u64"},
      {with(base, "activeDownloads", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {with(base, "failedJobs", 1.0), "invalid type: floating point `1.0`, expected u64"},
      {with(base, "toolUpdateCount", json::parse("18446744073709551616")),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {with(base, "queuePaused", 0), "invalid type: integer `0`, expected a boolean"},
      {without(base, "toolUpdateCount"), "missing field `toolUpdateCount`"},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto decoded = decode_tray_state_payload(row.payload);
    EXPECT_EQ(decoded.ok() ? "" : decoded.error(), row.failure);
  }
  EXPECT_EQ(decode_tray_state_payload(base).value().tool_update_count, UINT64_MAX);
}

TEST(NativeWindowsToastPayload, LaunchIsOptional) {
  // A null launch counts as absent; only a wrong type or a missing required field fails.
  const DecodeRow rows[] = {
      {{{"title", "T"}, {"body", "B"}}, ""},
      {{{"title", "T"}, {"body", "B"}, {"launch", nullptr}}, ""},
      {{{"title", "T"}, {"body", "B"}, {"launch", "quorvex://attention?screen=logs"}}, ""},
      {{{"title", "T"}, {"body", "B"}, {"launch", 3}},
       "invalid type: integer `3`, expected a string"},
      {{{"title", "T"}}, "missing field `body`"},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto decoded = decode_native_windows_toast_payload(row.payload);
    EXPECT_EQ(decoded.ok() ? "" : decoded.error(), row.failure);
  }
  // Row 1 carries a null launch, which decodes to an empty optional.
  EXPECT_FALSE(decode_native_windows_toast_payload(rows[1].payload).value().launch);
  EXPECT_EQ(decode_native_windows_toast_payload(rows[2].payload).value().launch,
            "quorvex://attention?screen=logs");
}

TEST(RuntimeCommands, StartupTimingsNullUntilSetupCompletes) {
  HostFakeApp app;
  // Before setup completes, the timing is null rather than zero.
  EXPECT_EQ(startup_timings(app).value(), json({{"setupCompleteMs", nullptr}}));
  mark_setup_complete(app);
  EXPECT_GE(startup_timings(app).value()["setupCompleteMs"].get<std::int64_t>(), 0);
}

TEST(RuntimeCommands, PoisonedSetupLockLeavesTimeUnsetAndAnswersItsText) {
  HostFakeApp app;
  // With its lock poisoned, marking setup complete stores nothing, and the read reports the
  // poisoned lock.
  app.runtime().setup_complete_ms.poison();
  mark_setup_complete(app);
  EXPECT_EQ(startup_timings(app).error(), "Startup timing lock poisoned");
}

TEST(RuntimeCommands, SyncStoresSettingsWhole) {
  HostFakeApp app;
  auto payload = decode_runtime_settings_payload(kSettings).value();
  ASSERT_TRUE(sync_runtime_settings(app, payload).ok());
  RuntimeSettingsPayload stored;
  app.runtime().runtime_settings.access([&](RuntimeSettingsPayload& s) { stored = s; });
  EXPECT_TRUE(stored.close_to_tray);
  EXPECT_TRUE(stored.tray_menu_show_hide_item);
  EXPECT_EQ(stored.tray_double_click_action, TrayDoubleClickAction::OpenApp);
}

TEST(RuntimeCommands, LockPoisoningTexts) {
  struct Row {
    // Each row poisons one lock and calls the command that needs it.
    std::function<void(RuntimeState&)> poison;
    std::function<std::string(App&)> call;
    std::string text;
  };
  const Row rows[] = {
      {[](RuntimeState& s) { s.runtime_settings.poison(); },
       [](App& app) { return sync_runtime_settings(app, {}).error(); },
       "Runtime settings lock poisoned"},
      {[](RuntimeState& s) { s.launch_queue.poison(); },
       [](App& app) { return take_pending_launch_urls(app).error(); },
       "Launch URL queue lock poisoned"},
      {[](RuntimeState& s) { s.autostart_launch.poison(); },
       [](App& app) { return was_launched_from_autostart(app).error(); },
       "Autostart launch state lock poisoned"},
      {[](RuntimeState& s) { s.exit_requested.poison(); },
       [](App& app) { return quit_app(app).error(); }, "Runtime exit flag lock poisoned"},
  };
  for (const Row& row : rows) {
    // A fresh app per row keeps one row's poisoned lock from reaching the next.
    HostFakeApp app;
    row.poison(app.runtime());
    EXPECT_EQ(row.call(app), row.text);
    // No row may cause an exit request, quit_app included.
    EXPECT_TRUE(app.exit_requests.empty());
  }
}

TEST(RuntimeCommands, AutostartFlagIsFixedAtStart) {
  for (bool flag : {false, true}) {
    // The flag is given at construction, and marking setup complete must not change it.
    HostFakeApp app(flag);
    EXPECT_EQ(was_launched_from_autostart(app).value(), flag);
    mark_setup_complete(app);
    EXPECT_EQ(was_launched_from_autostart(app).value(), flag);
  }
}

TEST(RuntimeCommands, QuitRaisesExitFlagThenRequestsExitZero) {
  HostFakeApp app;
  ASSERT_TRUE(quit_app(app).ok());
  bool flag = false;
  app.runtime().exit_requested.access([&](bool& value) { flag = value; });
  EXPECT_TRUE(flag);
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  // exit_flag_at_request holds the flag's value when exit was asked, showing that the flag was
  // raised first.
  EXPECT_EQ(app.exit_flag_at_request, std::vector<bool>{true});
}

TEST(RuntimeCommands, ThrowingHolderPoisonsItsLock) {
  HostFakeApp app;
  // A throw inside access reaches the caller and leaves the lock poisoned for later commands.
  EXPECT_THROW(app.runtime().launch_queue.access(
                   [](std::vector<std::string>&) { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_EQ(take_pending_launch_urls(app).error(), "Launch URL queue lock poisoned");
}

}  // namespace
}  // namespace quorvex
