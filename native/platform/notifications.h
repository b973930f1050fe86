#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvex::platform {

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;  // plain text; escaped here when the server reads markup
  // When set, clicking the notification invokes its "default" action.
  std::optional<std::string> default_action_label;
  std::string desktop_entry;  // the desktop file id without ".desktop"
};

// Shows a notification through org.freedesktop.Notifications and answers its id, or the
// server's failure as "message (error name)". Blocks the calling thread for the round trip, at
// most a few seconds when the server hangs.
Result<std::uint32_t> send_desktop_notification(const DesktopNotification& notification);

struct NotificationSignals {
  std::function<void(std::uint32_t id, const std::string& action)> on_action;
  std::function<void(std::uint32_t id)> on_closed;
};

// Delivers the server's ActionInvoked and NotificationClosed signals, on the thread that calls
// this first (the main thread). Later calls replace the handlers.
Status listen_for_notification_signals(NotificationSignals handlers);

// Makes sure the desktop knows the program, and answers the desktop file id (without ".desktop")
// that its notifications name. Once the package's entry (kDesktopFileId) is installed, that one,
// and this program's own entries make way for it; until then the program's own entry
// (kOwnDesktopFileId in $XDG_DATA_HOME/applications), written when it is missing or says
// otherwise: it runs this program for `scheme` links and stays out of the menu.
Result<std::string> ensure_notification_identity(const std::string& display_name,
                                                 const std::string& scheme);

// Removes the per-user entries this program wrote that stand in the package's way: one under the
// package's own id, which earlier versions wrote and which hides the package's entry whether or
// not the package is installed yet; and, once the package's entry is installed, the program's own
// entry, which would still take the package's links. Entries the user wrote are left alone.
// Answers whether an entry of ours under the package's id was removed while the package is not
// installed: its links then need the program's own entry.
Result<bool> make_way_for_installed_entry();

}  // namespace quorvex::platform
