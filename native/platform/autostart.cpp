/*
 * Reads, writes and removes the per-user XDG autostart entry at the path from
 * autostart_entry_path. autostart_entry_enabled parses the entry with GLib's GKeyFile and turns
 * its Hidden and X-GNOME-Autostart-enabled keys into one yes or no, write_autostart_entry builds
 * it through write_desktop_entry, and remove_autostart_entry unlinks it.
 */
#include "platform/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "platform/desktop_entry.h"

namespace quorvex::platform {

std::string autostart_entry_path() { return xdg_config_home() + "/autostart/" + kDesktopFileId; }

Result<bool> autostart_entry_enabled(const std::string& path) {
  // GKeyFile reports a folder in the entry's place as a parse error; it is no entry the desktop
  // would run, yet nothing the user meant either, so it is reported instead of read as off.
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return fail("Failed to read the autostart entry: " +
                os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  const bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error);
  // Starts as off, so a missing file, a parse error or an unknown encoding all end as false rather
  // than a failure.
  Result<bool> answer = false;
  if (loaded) {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // A key that is absent or not a boolean sets the error and gives the fallback, so an entry
    // with neither key counts as on.
    const auto flag = [&](const char* key, bool fallback) {
      GError* missing = nullptr;
      const bool value = g_key_file_get_boolean(file, group, key, &missing);
      if (missing) {
        g_error_free(missing);
        return fallback;
      }
      return value;
    };
    // Hidden=true gives false, X-GNOME-Autostart-enabled=false gives false, and neither key gives
    // true.
    answer = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  } else if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) &&
             !g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_PARSE) &&
             !g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_UNKNOWN_ENCODING)) {
    answer = fail(std::string("Failed to read the autostart entry: ") + error->message);
  }
  // Runs on every path after loading, freeing the error (if any) and the key file.
  g_clear_error(&error);
  g_key_file_free(file);
  return answer;
}

Status write_autostart_entry(const std::string& path, const std::vector<std::string>& argv) {
  auto written = write_desktop_entry(path, {
                                               {"Type", "Application"},
                                               {"Name", "Quorvex"},
                                               {"Exec", desktop_exec_value(argv)},
                                               {"Terminal", "false"},
                                               {"X-GNOME-Autostart-enabled", "true"},
                                           });
  if (!written) return fail("Failed to write the autostart entry: " + written.error());
  return {};
}

Status remove_autostart_entry(const std::string& path) {
  // ENOENT is no failure, so removing an entry that is already gone succeeds.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("Failed to remove the autostart entry: " + os_error(errno));
  return {};
}

}  // namespace quorvex::platform
