#include "platform/notifications.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/file_io.h"
#include "core/os_error.h"
#include "platform/child_process.h"
#include "platform/desktop_entry.h"

namespace quorvex::platform {
namespace {

// Marks the entry this program writes for itself, so it is never mistaken for a copy the user
// made of the package's entry.
constexpr char kOwnEntryKey[] = "X-Quorvex-Notification-Identity";
constexpr std::uint64_t kCacheRefreshTimeoutMs = 5000;

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// A notification server answers in milliseconds; a hung one must not freeze the window for the
// bus's default 25 seconds.
constexpr int kCallTimeoutMs = 5000;

std::string failure_text(GError* error) {
  std::string text;
  if (gchar* remote = g_dbus_error_get_remote_error(error)) {
    g_dbus_error_strip_remote_error(error);
    text = std::string(error->message) + " (" + remote + ")";
    g_free(remote);
  } else {
    text = error->message;
  }
  g_error_free(error);
  return text;
}

Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) return fail(failure_text(error));
  return connection;
}

Result<GVariant*> call(GDBusConnection* connection, const char* method, GVariant* parameters,
                       const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kName, kPath, kName, method, parameters, reply_type,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(failure_text(error));
  return reply;
}

Result<bool> server_reads_markup(GDBusConnection* connection) {
  auto reply = call(connection, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return reply.failure();
  const gchar** capabilities = nullptr;
  g_variant_get(reply.value(), "(^a&s)", &capabilities);
  bool markup = false;
  for (const gchar** it = capabilities; it && *it; ++it)
    if (std::string_view(*it) == "body-markup") markup = true;
  g_free(capabilities);
  g_variant_unref(reply.value());
  return markup;
}

struct Listener {
  std::mutex mutex;
  NotificationSignals handlers;
  GDBusConnection* connection = nullptr;
};

Listener& listener() {
  static Listener* instance = new Listener();
  return *instance;
}

void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
               GVariant* parameters, gpointer) {
  NotificationSignals handlers;
  {
    std::lock_guard lock(listener().mutex);
    handlers = listener().handlers;
  }
  const std::string_view name = signal;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (handlers.on_action) handlers.on_action(id, action);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (handlers.on_closed) handlers.on_closed(id);
  }
}

bool installed_entry_exists() {
  for (const std::string& dir : xdg_data_dirs()) {
    struct stat info;
    if (::stat((dir + "/applications/" + kDesktopFileId).c_str(), &info) == 0) return true;
  }
  return false;
}

std::string user_entry_path(const char* desktop_file_id) {
  return xdg_data_home() + "/applications/" + desktop_file_id;
}

std::string without_desktop_suffix(std::string_view desktop_file_id) {
  desktop_file_id.remove_suffix(std::string_view(".desktop").size());
  return std::string(desktop_file_id);
}

// Ours: marked as such, or laid out exactly as the first versions wrote it before the mark
// existed (six keys in a fixed order, hidden from the menu, without a scheme).
bool is_own_entry(const std::string& contents) {
  if (contents.find("\n" + std::string(kOwnEntryKey) + "=true\n") != std::string::npos) return true;
  static constexpr std::string_view kEarlierLayout[] = {
      "[Desktop Entry]", "Type=Application", "Name=", "Exec=", "Terminal=false", "NoDisplay=true"};
  std::size_t line = 0, start = 0;
  for (std::size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view text = std::string_view(contents).substr(start, end - start);
    if (line >= std::size(kEarlierLayout)) return false;
    const std::string_view expected = kEarlierLayout[line++];
    if (expected.back() == '=' ? !text.starts_with(expected) : text != expected) return false;
  }
  return line == std::size(kEarlierLayout) && start == contents.size();
}

// The desktop looks up a scheme's handler in each applications folder's mimeinfo.cache, not in
// the entries themselves; the folder's cache is refreshed as installing an entry would, where
// the desktop's tool for it is installed. Without it the entry still names the program, and the
// next refresh by anything else picks it up.
void refresh_mime_cache(const std::string& applications_dir) {
  const char* search_path = std::getenv("PATH");
  const auto tool =
      find_executable_on_path("update-desktop-database", search_path ? search_path : "");
  if (tool) static_cast<void>(run_child(*tool, {applications_dir}, {}, kCacheRefreshTimeoutMs));
}

// Removes the per-user entry of that id when this program wrote it; answers whether it did.
Result<bool> remove_own_entry(const char* desktop_file_id) {
  const std::string path = user_entry_path(desktop_file_id);
  auto contents = read_text_file(path);
  if (!contents || !is_own_entry(contents.value())) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("Failed to remove " + path + ": " + os_error(errno));
  refresh_mime_cache(parent_path(path));
  return true;
}

}  // namespace

Result<std::uint32_t> send_desktop_notification(const DesktopNotification& notification) {
  auto connection = session_bus();
  if (!connection) return connection.failure();
  GDBusConnection* bus = connection.value();
  auto markup = server_reads_markup(bus);
  if (!markup) {
    g_object_unref(bus);
    return markup.failure();
  }
  // A server that reads markup would take "<b>" or a lone "&" in the text as markup; escaped,
  // the text shows exactly as sent.
  gchar* body = markup.value() ? g_markup_escape_text(notification.body.c_str(), -1)
                               : g_strdup(notification.body.c_str());

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (notification.default_action_label) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", notification.default_action_label->c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(notification.desktop_entry.c_str()));

  auto reply = call(bus, "Notify",
                    g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0u, "",
                                  notification.summary.c_str(), body, &actions, &hints, -1),
                    G_VARIANT_TYPE("(u)"));
  g_free(body);
  g_object_unref(bus);
  if (!reply) return reply.failure();
  guint32 id = 0;
  g_variant_get(reply.value(), "(u)", &id);
  g_variant_unref(reply.value());
  return id;
}

Status listen_for_notification_signals(NotificationSignals handlers) {
  Listener& state = listener();
  {
    std::lock_guard lock(state.mutex);
    state.handlers = std::move(handlers);
    if (state.connection) return {};
  }
  auto connection = session_bus();
  if (!connection) return connection.failure();
  std::lock_guard lock(state.mutex);
  state.connection = connection.value();
  g_dbus_connection_signal_subscribe(state.connection, kName, kName, nullptr, kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  return {};
}

Result<bool> make_way_for_installed_entry() {
  auto removed = remove_own_entry(kDesktopFileId);
  if (!removed) return removed;
  if (!installed_entry_exists()) return removed.value();
  if (auto own = remove_own_entry(kOwnDesktopFileId); !own) return own.failure();
  return false;
}

Result<std::string> ensure_notification_identity(const std::string& display_name,
                                                 const std::string& scheme) {
  // An entry in the way that cannot be removed costs what it did before; the notification still
  // goes out.
  static_cast<void>(make_way_for_installed_entry());
  if (installed_entry_exists()) return without_desktop_suffix(kDesktopFileId);
  auto executable = running_executable_path();
  if (!executable) return executable.failure();
  // %U hands the links over as arguments, the same way the package's entry does.
  const std::string path = user_entry_path(kOwnDesktopFileId);
  auto written =
      write_desktop_entry(path, {
                                    {"Type", "Application"},
                                    {"Name", desktop_string_value(display_name)},
                                    {"Exec", desktop_exec_value({executable.value()}) + " %U"},
                                    {"Terminal", "false"},
                                    {"NoDisplay", "true"},
                                    {"MimeType", "x-scheme-handler/" + scheme + ";"},
                                    {kOwnEntryKey, "true"},
                                });
  if (!written) return written.failure();
  if (written.value()) refresh_mime_cache(parent_path(path));
  return without_desktop_suffix(kOwnDesktopFileId);
}

}  // namespace quorvex::platform
