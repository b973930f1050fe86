#include "platform/user_path.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/desktop_entry.h"

namespace quorvex::platform {
namespace {

constexpr std::size_t kMaxEntryFileBytes = 64 << 10;

// The current content, or none when the file does not exist.
Result<std::optional<std::string>> read_entry(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("Failed to read User PATH: " + os_error(errno));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("Failed to read User PATH: " + os_error(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Only our own short entry is ever compared; anything longer is simply not it.
    if (text.size() > kMaxEntryFileBytes) break;
  }
  return std::optional<std::string>(text);
}

}  // namespace

std::string user_path_file() { return xdg_config_home() + "/environment.d/60-quorvex.conf"; }

Result<std::string> user_path_entry(const std::string& dir) {
  const bool plain = is_valid_utf8(dir) && std::none_of(dir.begin(), dir.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                              std::string_view("$\"'\\`:").find(c) != std::string_view::npos;
                     });
  if (!plain) {
    return fail(fmt::format(
        "Failed to update User PATH: the folder {} holds characters that the session's "
        "environment files would read differently ($, quotes, backslashes, \":\" or control "
        "characters)",
        utf8_lossy(dir)));
  }
  // The value is quoted, so blanks in the folder stay part of it; ${PATH} is the session's own
  // value, expanded when the file is read at sign-in.
  return fmt::format(
      "# Written by Quorvex: adds its tool folder to PATH for programs started after the next "
      "sign-in.\nPATH=\"${{PATH}}:{}\"\n",
      dir);
}

Result<UserPathChange> add_to_user_path(const std::string& dir) {
  auto entry = user_path_entry(dir);
  if (!entry) return entry.failure();
  const std::string path = user_path_file();
  auto current = read_entry(path);
  if (!current) return current.failure();
  if (current.value() == entry.value()) return UserPathChange::AlreadyPresent;
  if (const int error = create_directories(parent_path(path))) {
    return fail("Failed to update User PATH: " + os_error(error));
  }
  if (auto written = write_file_atomically(path, entry.value()); !written) {
    return fail("Failed to update User PATH: " + written.error());
  }
  return UserPathChange::Added;
}

}  // namespace quorvex::platform
