#include "commands/toast.h"

#include <map>
#include <string>

#include "commands/command_table.h"
#include "commands/runtime.h"
#include "commands/startup.h"
#include "commands/windows.h"
#include "core/utf8.h"
#include "platform/desktop_entry.h"
#include "platform/notifications.h"

namespace quorvex {
namespace {

constexpr char kProductName[] = "Quorvex";
constexpr char kLinkScheme[] = "quorvex://";
constexpr char kSchemeName[] = "quorvex";

struct PendingLink {
  App* app;
  std::string link;
};

// Notifications on screen that carry a launch link, by the server's id. Main thread only: the
// server's signals are delivered there, and commands run there.
std::map<std::uint32_t, PendingLink>& pending_links() {
  static std::map<std::uint32_t, PendingLink> links;
  return links;
}

void on_notification_action(std::uint32_t id, const std::string& action) {
  if (action != "default") return;
  auto found = pending_links().find(id);
  if (found == pending_links().end()) return;
  const PendingLink pending = found->second;
  pending_links().erase(found);
  // The same path a second launch takes: queued for a front end not yet listening, announced
  // for one that is, and the window brought forward as the user left it.
  queue_deep_links(*pending.app, {pending.link});
  static_cast<void>(present_main_window(*pending.app));
}

void on_notification_closed(std::uint32_t id) { pending_links().erase(id); }

}  // namespace

Status send_native_windows_toast(App& app, const NativeWindowsToastPayload& payload) {
  if (trim_unicode_whitespace(payload.title).empty())
    return fail("Notification title cannot be empty");
  std::optional<std::string> link;
  if (payload.launch) {
    const std::string trimmed(trim_unicode_whitespace(*payload.launch));
    if (!starts_with_ignoring_ascii_case(trimmed, kLinkScheme))
      return fail("Notification launch URI must use the quorvex:// scheme");
    // The link is handed over without the blanks around it, so the launch-link path sees it
    // exactly as it would arrive as a program argument.
    link = trimmed;
  }

  auto identity = platform::ensure_notification_identity(kProductName, kSchemeName);
  if (!identity) return identity.failure();
  if (auto listening = platform::listen_for_notification_signals(
          {on_notification_action, on_notification_closed});
      !listening)
    return listening;

  // A blank body is left out, as it would be from the notification's layout.
  const bool blank_body = trim_unicode_whitespace(payload.body).empty();
  platform::DesktopNotification notification{kProductName, payload.title,
                                             blank_body ? std::string() : payload.body,
                                             std::nullopt, identity.value()};
  if (link) notification.default_action_label = "Open";
  auto id = platform::send_desktop_notification(notification);
  if (!id) return id.failure();
  if (link) pending_links()[id.value()] = {&app, *link};
  return {};
}

void tidy_notification_identity() {
  auto removed = platform::make_way_for_installed_entry();
  if (removed && removed.value())
    static_cast<void>(platform::ensure_notification_identity(kProductName, kSchemeName));
}

void drop_notification_links(App& app) {
  std::erase_if(pending_links(), [&](const auto& entry) { return entry.second.app == &app; });
}

Result<nlohmann::ordered_json> send_native_windows_toast_command(App& app, const Args& args) {
  return reply_null(
      send_native_windows_toast(app, args.payload("payload", decode_native_windows_toast_payload)));
}

}  // namespace quorvex
