/*
 * Finds the XDG base directories and the running executable, escapes values for desktop-entry
 * keys, and writes entry files. An Exec value is escaped in two layers: exec_argument quotes each
 * argument, then desktop_string_value escapes the joined line as a string value.
 * write_desktop_entry compares the new text with the file on disk before it creates folders or
 * writes atomically.
 */
#include "platform/desktop_entry.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/file_io.h"
#include "core/os_error.h"

namespace quorvex::platform {
namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to GLib's home directory.
  return home && *home ? home : g_get_home_dir();
}

std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Only an absolute value counts; an unset or relative one gives "", which callers treat as
  // unset.
  return value && value[0] == '/' ? value : "";
}

bool needs_quoting(std::string_view arg) {
  // An empty argument needs quotes to survive as an argument at all. Any blank, quote or
  // shell-reserved character forces quotes too.
  return arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

std::string exec_argument(std::string_view arg) {
  std::string out;
  const bool quoted = needs_quoting(arg);
  if (quoted) out += '"';
  for (char c : arg) {
    // Inside quotes only these four characters take a backslash, so a$b becomes "a\$b".
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    // '%' is doubled whether or not the argument is quoted, so 50% becomes 50%%.
    if (c == '%') out += '%';
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

std::string xdg_config_home() {
  std::string dir = absolute_env("XDG_CONFIG_HOME");
  return dir.empty() ? home_dir() + "/.config" : dir;
}

std::string xdg_data_home() {
  std::string dir = absolute_env("XDG_DATA_HOME");
  return dir.empty() ? home_dir() + "/.local/share" : dir;
}

std::string xdg_cache_home() {
  std::string dir = absolute_env("XDG_CACHE_HOME");
  return dir.empty() ? home_dir() + "/.cache" : dir;
}

std::vector<std::string> xdg_data_dirs() {
  const char* set = std::getenv("XDG_DATA_DIRS");
  std::string value = set ? set : "";
  // A set but empty variable takes the default, just like an unset one.
  if (value.empty()) value = "/usr/local/share/:/usr/share/";
  std::vector<std::string> dirs;
  std::size_t begin = 0;
  // The `<=` lets the segment after the last colon be visited. Empty and relative segments are
  // dropped: "/a::b:/c/" gives /a and /c/.
  while (begin <= value.size()) {
    std::size_t end = value.find(':', begin);
    if (end == std::string::npos) end = value.size();
    if (end > begin && value[begin] == '/') dirs.push_back(value.substr(begin, end - begin));
    begin = end + 1;
  }
  return dirs;
}

Result<std::string> running_executable_path() {
  char buffer[PATH_MAX];
  // readlink writes no terminator; the returned length bounds the string.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length < 0) return fail(os_error(errno));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string desktop_exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += exec_argument(arg);
  }
  // The backslashes added by quoting are doubled again, so the argument a$b ends up as "a\\$b" in
  // the file.
  return desktop_string_value(line);
}

std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<bool> write_desktop_entry(const std::string& path,
                                 const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string contents = "[Desktop Entry]\n";
  for (const auto& [key, value] : keys) contents += key + "=" + value + "\n";
  // Every notification makes sure of its entry from the main thread; an entry that already says
  // this is left alone rather than written and flushed to disk again.
  if (auto current = read_text_file(path); current && current.value() == contents) return false;
  // Reached when the file is missing, unreadable or different.
  if (const int error = create_directories(parent_path(path))) return fail(os_error(error));
  if (auto written = write_file_atomically(path, contents); !written) return written.failure();
  return true;
}

}  // namespace quorvex::platform
