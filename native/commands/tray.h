#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"
#include "platform/status_notifier.h"

namespace quorvex {

// The one tray icon, "main-tray". Everything here runs on the main thread except the waiting
// single click, which runs on a short thread of its own.
Status create_main_tray(App& app);
// The same with the icon given, for the configuration's icon or none.
Status create_main_tray(App& app, const std::optional<platform::TrayIcon>& icon);
// Takes the icon off the bus and waits for the application's single clicks that are still
// waiting to end; the application may go once this returns (shut-down; tests).
void destroy_main_tray(App& app);

Result<std::vector<platform::TrayMenuEntry>> build_tray_menu(App& app);
Status refresh_tray_menu(App& app);
Status update_tray_state(App& app, const TrayStatePayload& payload);

// Whether a tray host shows the icon now (a poisoned lock counts as none).
bool tray_host_available(App& app);
// Tells the front end with a "tray-action" of "tray-available" or "tray-unavailable", so its
// settings can say why closing does not hide the window in the tray.
void announce_tray_host(App& app);
// The host came or went: stored and announced; a window hidden in a tray that is gone comes
// back minimised.
void on_tray_host_changed(App& app, bool available);

// The status line: "2 active • 1 updates", "Idle • No updates".
std::string tray_status_line(const TrayStatePayload& state);
// The window "main" counts as visible when it is missing, so the menu offers to hide it.
bool main_window_visible(App& app);

void on_tray_menu_event(App& app, const std::string& id);

// Pointer events as a tray facility reports them. The freedesktop tray reports only
// activations; `on_tray_activate` turns them into releases and double clicks.
enum class TrayPointerEvent { LeftPress, LeftRelease, LeftDoubleClick, Other };
void on_tray_icon_event(App& app, TrayPointerEvent event);
void on_tray_activate(App& app);

TrayLeftClickAction tray_left_click_action(App& app);
bool tray_double_click_enabled(App& app);
std::uint64_t next_tray_click_generation(App& app);
bool is_tray_click_current(App& app, std::uint64_t generation);
void spawn_single_click_action(App& app, TrayLeftClickAction action);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> update_tray_state_command(App& app, const Args& args);

}  // namespace quorvex
