#pragma once

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Shows a desktop notification with the payload's title and body. Clicking a notification that
// carries a launch link brings the link to the front end the way a second launch would.
Status send_native_windows_toast(App& app, const NativeWindowsToastPayload& payload);

// At start: removes what of the program's own desktop entries stands in the package's way, and
// gives a build whose links an earlier version's entry handled its own entry for them.
void tidy_notification_identity();

// Forgets the links of this application's notifications still on screen (shut-down; tests).
void drop_notification_links(App& app);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> send_native_windows_toast_command(App& app, const Args& args);

}  // namespace quorvex
