#include "platform/file_manager.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/file_io.h"

namespace quorvex::platform {
namespace {

// A file manager that is installed but slow to start gets this long to take the request.
constexpr int kShowItemsTimeoutMs = 10'000;

Status launch_xdg_open(const std::string& opener, const std::string& path) {
  // The path is one argument of an argument list, never part of a command line. Without
  // G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the opener through an intermediate child, so it is
  // reaped without anyone waiting for it.
  const char* argv[] = {opener.c_str(), path.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL,
                     nullptr, nullptr, nullptr, &error)) {
    return fail(error->message);
  }
  return {};
}

Status launch_default_for_path(const std::string& path) {
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return fail(error->message);
  return {};
}

Status show_items(const std::string& path) {
  g_autoptr(GError) error = nullptr;
  // A connection of its own reads the session bus address afresh and shares no state with the
  // rest of the host; revealing a file is rare enough for that to cost nothing noticeable.
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(error->message);
  g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return fail(error->message);
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  const char* uris[] = {uri, nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  if (!reply) return fail(error->message);
  return {};
}

// The opener is started and left to itself, so a file no program opens would fail where nobody
// hears it (xdg-open ends with 3): the update's installer would then never appear, after Quorvex
// had already closed for it. A regular file is opened only when the desktop names a program for
// its type, looked up as GIO does: from the content type guessed by name and first bytes, with
// the type's parents.
Status check_default_program(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autoptr(GFileInfo) details = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                   G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  const char* type = details ? g_file_info_get_content_type(details) : nullptr;
  if (!type) return {};
  g_autoptr(GAppInfo) program = g_app_info_get_default_for_type(type, FALSE);
  if (program) return {};
  g_autofree char* description = g_content_type_get_description(type);
  return fail(std::string("No program is set up to open ") + (description ? description : type) +
              " files");
}

class SystemFileManager : public FileManager {
 public:
  Status open(const std::string& path) override {
    if (auto checked = check_default_program(path); !checked) return checked;
    const char* search_path = std::getenv("PATH");
    if (auto opener = find_executable_on_path("xdg-open", search_path ? search_path : "")) {
      return launch_xdg_open(*opener, path);
    }
    return launch_default_for_path(path);
  }

  Status select_item(const std::string& path) override {
    if (show_items(path)) return {};
    // No file manager on the bus speaks FileManager1: open the folder instead, unselected.
    return open(parent_path(path));
  }
};

}  // namespace

FileManager& system_file_manager() {
  static SystemFileManager manager;
  return manager;
}

}  // namespace quorvex::platform
