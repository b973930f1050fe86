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

// Makes sure the desktop knows the program under `desktop_file_id`: a per-user entry in
// $XDG_DATA_HOME/applications that runs this program for `scheme` links (hidden from the menu),
// unless an installed one of that id exists already (the user's entry would hide it).
Status ensure_notification_identity(const std::string& desktop_file_id,
                                    const std::string& display_name, const std::string& scheme);

// Once an installed entry of `desktop_file_id` exists, removes the per-user entry this program
// wrote under that id: it would hide the package's entry, its links and its place in the menu.
// An entry the user wrote (a menu editor's copy) is left alone.
Status make_way_for_installed_entry(const std::string& desktop_file_id);

}  // namespace quorvex::platform
