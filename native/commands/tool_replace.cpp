/*
 * Swaps a tool executable for a new file beside it while keeping the previous one as "{name}.old".
 * last_component checks the target's final name, which new_file_path and replace_file_with_backup
 * both use to build sibling paths in the same folder. replace_file_with_backup renames first and
 * falls back to copy_file_contents when the rename fails. If the new file still can't take the
 * target's place, it restores the backup.
 */
#include "commands/tool_replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

// The last component of a path, or none when it has no usable one.
std::optional<std::string> last_component(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;
  // Searching from end - 1 ignores the trimmed slashes; with no slash left, the name starts at
  // index 0.
  const size_t slash = path.rfind('/', end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(begin, end - begin);
  if (name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

Failure invalid_target(const std::string& target) {
  return fail("Invalid target path: " + utf8_lossy(target));
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::string> new_file_path(const std::string& target) {
  const auto name = last_component(target);
  if (!name) return invalid_target(target);
  return join_path(parent_path(target), *name + ".new");
}

int copy_file_contents(const std::string& from, const std::string& to, mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  // O_NOFOLLOW refuses a link at the destination, and mode applies only when the file is created,
  // which is why fchmod follows.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return errno;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried instead of being reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    if (const int error = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(got))))
      return error;
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return errno;
  // The close result is returned so that a failure at close is reported too.
  return out.close();
}

Status replace_file_with_backup(const std::string& target, const std::string& new_file) {
  const auto name = last_component(target);
  if (!name) return invalid_target(target);
  const std::string backup = join_path(parent_path(target), *name + ".old");

  const bool target_exists = path_exists(target);
  // An earlier backup is discarded before the target takes its name.
  if (target_exists && path_exists(backup)) ::unlink(backup.c_str());
  if (target_exists && ::rename(target.c_str(), backup.c_str()) != 0) {
    return fail(fmt::format("Failed to backup existing file {} -> {}: {}", utf8_lossy(target),
                            utf8_lossy(backup), os_error(errno)));
  }
  // On a successful rename, the new file becomes the target and nothing else is touched.
  if (::rename(new_file.c_str(), target.c_str()) == 0) return {};
  const int rename_error = errno;

  // The rename can fail where a copy still works (a folder that allows writing into an existing
  // file only); the new file's mode travels with the copy.
  struct stat info;
  const mode_t mode = ::stat(new_file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
  if (copy_file_contents(new_file, target, mode) == 0 && ::unlink(new_file.c_str()) == 0) return {};

  // The previous file comes back only when a backup exists; the error reported is the first
  // rename's, not the copy's.
  if (path_exists(backup)) ::rename(backup.c_str(), target.c_str());
  return fail(fmt::format("Failed to activate new file {} -> {}: {}", utf8_lossy(new_file),
                          utf8_lossy(target), os_error(rename_error)));
}

}  // namespace quorvex
