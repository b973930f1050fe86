/*
 * Decodes the front end's runtime-settings, tray-state and toast payloads into records, and
 * carries out the runtime commands against the App's RuntimeState. Each operation reaches one
 * guarded field of that state through its access call, which returns false when that field's lock
 * is poisoned; every operation except mark_setup_complete turns that into a failure.
 * sync_runtime_settings stores the settings first, then announces the tray host and refreshes the
 * tray menu. The *_command functions wrap the operations as bridge replies.
 */
#include "commands/runtime.h"

#include "commands/tray.h"
#include "core/app.h"
#include "core/json_read.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

// Each text's position is the enumerator value read_left_click casts it to, so this order must
// match TrayLeftClickAction: "quick-panel" becomes 0 and "none" becomes 2.
const std::vector<std::string_view> kLeftClickActions = {"quick-panel", "open-app", "none"};
// Same rule for TrayDoubleClickAction: "none" is 0 and "open-app" is 1, which is the reverse of
// their order in the left-click list.
const std::vector<std::string_view> kDoubleClickActions = {"none", "open-app"};

Result<TrayLeftClickAction> read_left_click(const json& value) {
  auto index = read_variant(value, kLeftClickActions);
  // A refusal from read_variant, such as an unknown text, passes through unchanged.
  if (!index) return index.failure();
  return static_cast<TrayLeftClickAction>(index.value());
}

Result<TrayDoubleClickAction> read_double_click(const json& value) {
  auto index = read_variant(value, kDoubleClickActions);
  if (!index) return index.failure();
  return static_cast<TrayDoubleClickAction>(index.value());
}

}  // namespace

Result<RuntimeSettingsPayload> decode_runtime_settings_payload(const json& value) {
  RuntimeSettingsPayload payload;
  auto status =
      RecordReader(value)
          .required("closeToTray", payload.close_to_tray, read_bool)
          .required("trayLeftClickAction", payload.tray_left_click_action, read_left_click)
          .required("trayDoubleClickAction", payload.tray_double_click_action, read_double_click)
          .required("trayMenuShowHideItem", payload.tray_menu_show_hide_item, read_bool)
          .status();
  // On any refusal the partly filled record is dropped; the caller never sees a payload with some
  // fields decoded.
  if (!status) return status.failure();
  return payload;
}

Result<TrayStatePayload> decode_tray_state_payload(const json& value) {
  TrayStatePayload payload;
  auto status = RecordReader(value)
                    .required("activeDownloads", payload.active_downloads, read_u64)
                    .required("failedJobs", payload.failed_jobs, read_u64)
                    .required("queuePaused", payload.queue_paused, read_bool)
                    .required("appUpdateAvailable", payload.app_update_available, read_bool)
                    .required("toolUpdateCount", payload.tool_update_count, read_u64)
                    .status();
  if (!status) return status.failure();
  return payload;
}

// An absent "launch" key leaves payload.launch empty, and send_native_windows_toast then sends no
// link.
Result<NativeWindowsToastPayload> decode_native_windows_toast_payload(const json& value) {
  NativeWindowsToastPayload payload;
  auto status = RecordReader(value)
                    .required("title", payload.title, read_text)
                    .required("body", payload.body, read_text)
                    .optional_text("launch", payload.launch)
                    .status();
  if (!status) return status.failure();
  return payload;
}

void mark_setup_complete(App& app) {
  RuntimeState& state = app.runtime();
  auto elapsed = std::chrono::steady_clock::now() - state.start_mark;
  std::uint64_t ms = 0;
  // The clamp keeps a negative span from being cast to a huge unsigned count; duration_cast
  // truncates, so 1,499.9 ms is stored as 1499.
  if (elapsed.count() >= 0)
    ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // A poisoned lock is ignored here and leaves the timing unset; startup_timings later reports
  // that lock as a failure.
  state.setup_complete_ms.access([&](std::optional<std::uint64_t>& value) { value = ms; });
}

Result<json> startup_timings(App& app) {
  // The key starts as null, so a query made before setup completes answers {"setupCompleteMs":
  // null}.
  json reply = {{"setupCompleteMs", nullptr}};
  bool ok = app.runtime().setup_complete_ms.access([&](std::optional<std::uint64_t>& value) {
    if (value) reply["setupCompleteMs"] = *value;
  });
  if (!ok) return fail("Startup timing lock poisoned");
  return reply;
}

Status sync_runtime_settings(App& app, const RuntimeSettingsPayload& payload) {
  if (!app.runtime().runtime_settings.access(
          [&](RuntimeSettingsPayload& settings) { settings = payload; }))
    return fail("Runtime settings lock poisoned");
  // The front end syncs as soon as its page runs, before it could have heard the tray host's
  // announcement at start-up; each sync tells it again.
  announce_tray_host(app);
  // The settings stay stored even when the refresh fails; the returned status is the refresh's
  // alone.
  return refresh_tray_menu(app);
}

Result<std::vector<std::string>> take_pending_launch_urls(App& app) {
  std::vector<std::string> links;
  // std::exchange leaves the queue empty under the lock, so each queued link is handed out once
  // and later links start a fresh queue.
  if (!app.runtime().launch_queue.access(
          [&](std::vector<std::string>& queue) { links = std::exchange(queue, {}); }))
    return fail("Launch URL queue lock poisoned");
  return links;
}

Result<bool> was_launched_from_autostart(App& app) {
  bool flag = false;
  if (!app.runtime().autostart_launch.access([&](bool& value) { flag = value; }))
    return fail("Autostart launch state lock poisoned");
  return flag;
}

Status quit_app(App& app) {
  // The flag goes up before the exit request, so a close request that arrives while the loop
  // winds down closes the window instead of hiding it in the tray.
  if (!app.runtime().exit_requested.access([](bool& value) { value = true; }))
    return fail("Runtime exit flag lock poisoned");
  // Exit code 0; the function returns as soon as the request is made.
  app.request_exit(0);
  return {};
}

Result<json> startup_timings_command(App& app, const Args&) { return startup_timings(app); }

Result<json> sync_runtime_settings_command(App& app, const Args& args) {
  // reply_null turns a successful sync into a null reply.
  return reply_null(
      sync_runtime_settings(app, args.payload("payload", decode_runtime_settings_payload)));
}

Result<json> take_pending_launch_urls_command(App& app, const Args&) {
  return reply_value(take_pending_launch_urls(app));
}

Result<json> was_launched_from_autostart_command(App& app, const Args&) {
  return reply_value(was_launched_from_autostart(app));
}

}  // namespace quorvex
