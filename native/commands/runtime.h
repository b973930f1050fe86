#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime_state.h"

namespace quorvex {

class App;

// Payload records as the front end sends them. Unknown keys are ignored; a missing key, a value
// of the wrong type, an unknown enumeration text or a negative or fractional count is refused
// with the reader's reason (the command bridge adds the key and the command).
Result<RuntimeSettingsPayload> decode_runtime_settings_payload(const nlohmann::ordered_json& value);
Result<TrayStatePayload> decode_tray_state_payload(const nlohmann::ordered_json& value);
Result<NativeWindowsToastPayload> decode_native_windows_toast_payload(
    const nlohmann::ordered_json& value);

// Runtime commands and operations. Each takes exactly one lock at a time and never holds it while
// calling another subsystem.
void mark_setup_complete(App& app);
Result<nlohmann::ordered_json> startup_timings(App& app);
Status sync_runtime_settings(App& app, const RuntimeSettingsPayload& payload);
Result<std::vector<std::string>> take_pending_launch_urls(App& app);
Result<bool> was_launched_from_autostart(App& app);
Status quit_app(App& app);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> startup_timings_command(App& app, const Args& args);
Result<nlohmann::ordered_json> sync_runtime_settings_command(App& app, const Args& args);
Result<nlohmann::ordered_json> take_pending_launch_urls_command(App& app, const Args& args);
Result<nlohmann::ordered_json> was_launched_from_autostart_command(App& app, const Args& args);

}  // namespace quorvex
