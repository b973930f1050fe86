#include "commands/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "commands/paths.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

constexpr std::string_view kTemporaryPrefix = ".quorvex-";
constexpr std::size_t kHexDigits = 16;

// Ties a temporary to the file it is written for, so that a successful write can tell its own
// target's leftovers from those of other files in the same folder. The file name goes into a
// hash rather than in full, which would not fit beside the stem in a long name's 255 bytes.
std::string target_tag(std::string_view target_name) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : target_name) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", hash);
}

bool is_lower_hex(std::string_view text) {
  return text.size() == kHexDigits && text.find_first_not_of("0123456789abcdef") == text.npos;
}

// Reads a temporary's name: ".quorvex-<word>-<tag>-<random>", or ".quorvex-<word>-<random>" as
// older versions named them. Answers the tag (empty for the older form), or none for any other
// name.
std::optional<std::string_view> temporary_tag(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  const std::size_t word_end = name.find('-');
  if (word_end == 0 || word_end == name.npos) return std::nullopt;
  for (char c : name.substr(0, word_end))
    if (c < 'a' || c > 'z') return std::nullopt;
  name.remove_prefix(word_end + 1);
  if (is_lower_hex(name)) return std::string_view();
  if (name.size() == 2 * kHexDigits + 1 && name[kHexDigits] == '-' &&
      is_lower_hex(name.substr(0, kHexDigits)) && is_lower_hex(name.substr(kHexDigits + 1)))
    return name.substr(0, kHexDigits);
  return std::nullopt;
}

// Removes `name` from the folder when it is a regular file of this user that no writer holds.
bool remove_if_abandoned(int dir_fd, const char* name) {
  // O_NONBLOCK: a FIFO named like a temporary must not hold up the start.
  UniqueFd file(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
    return false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Still the same file under that name: the writer may have renamed it into place meanwhile.
  struct stat named;
  if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(dir_fd, name, 0) == 0;
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

Result<TemporaryFile> create_temporary_file(const std::string& dir, std::string_view stem,
                                            std::string_view target_name) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string tag = target_tag(target_name);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = join_path(dir, fmt::format("{}{}-{:016x}", stem, tag, generator()));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
      if (errno != EEXIST) return fail(os_error(errno));
      continue;
    }
    // A cleaner that found the new file before the lock was taken may have removed it; then the
    // lock is on a file without a name, and a fresh one is made.
    struct stat info;
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &info) != 0)
      return fail(os_error(errno));
    if (info.st_nlink == 0) continue;
    UniqueFd lock(::dup(fd.get()));
    if (lock.get() < 0) {
      const int error = errno;
      ::unlink(path.c_str());
      return fail(os_error(error));
    }
    return TemporaryFile{std::move(fd), std::move(path), std::move(lock)};
  }
  return fail(os_error(EEXIST));
}

std::size_t remove_stale_temporaries(const std::string& dir,
                                     std::optional<std::string_view> target_name) {
  const std::string tag = target_name ? target_tag(*target_name) : std::string();
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const auto found = temporary_tag(entry->d_name);
    if (!found || (target_name && *found != tag)) continue;
    if (remove_if_abandoned(::dirfd(listing), entry->d_name)) ++removed;
  }
  ::closedir(listing);
  return removed;
}

Status check_path(std::string_view path) {
  if (trim_unicode_whitespace(path).empty()) return fail("Path is empty");
  if (path.find('\0') != std::string_view::npos) return fail("Path contains a NUL character");
  if (!is_valid_utf8(path)) return fail("Path is not valid UTF-8");
  if (path.front() != '/') return fail(fmt::format("Path is not absolute: {}", path));
  return {};
}

std::string parent_path(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (end == 0 || slash == std::string::npos || (end == 1 && path[0] == '/')) return "";
  if (slash == 0) return "/";
  size_t parent_end = slash;
  while (parent_end > 1 && path[parent_end - 1] == '/') --parent_end;
  return path.substr(0, parent_end);
}

int create_directories(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const std::string parent = parent_path(dir);
    if (parent.empty() || parent == dir) return error;
    if (const int parent_error = create_directories(parent)) return parent_error;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  struct stat info;
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
  return error;
}

namespace {

// The file a write replaces: `path` itself, or the file its symbolic links lead to, which must be
// a writable regular file when it exists. Renaming over anything else would silently replace a
// read-only file, a FIFO or a device, or turn a link into a plain file.
Result<std::string> replacement_target(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return path;
    return fail(os_error(errno));
  }
  std::string target = path;
  if (S_ISLNK(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
      if (errno == ENOENT) return fail(path + " is a symbolic link to a missing file");
      return fail(os_error(errno));
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &info) != 0) return fail(os_error(errno));
  }
  if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(target + " is not a regular file");
  // The mode bits speak for the user even where the kernel lets this process write anyway.
  if ((info.st_mode & 0222) == 0) return fail(target + " is read-only");
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error(errno));
  return target;
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view contents) {
  auto resolved = replacement_target(path);
  if (!resolved) return resolved.failure();
  const std::string& target = resolved.value();
  std::string dir = parent_path(target);
  if (dir.empty()) dir = ".";
  const std::string target_name = file_name_of(target);
  auto temp = create_temporary_file(dir, ".quorvex-tmp-", target_name);
  if (!temp) return temp.failure();
  UniqueFd& file = temp.value().fd;
  const std::string& temp_path = temp.value().path;

  // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
  struct stat info;
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    ::fchmod(file.get(), info.st_mode & 07777);
  }
  int error = write_all(file.get(), contents);
  if (!error && ::fsync(file.get()) != 0) error = errno;
  if (const int close_error = file.close(); !error) error = close_error;
  if (!error && ::rename(temp_path.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp_path.c_str());
    return fail(os_error(error));
  }
  sync_directory(dir);
  // What an earlier write of this file left behind when it was killed part-way.
  remove_stale_temporaries(dir, target_name);
  return {};
}

Result<std::string> read_regular_file(const std::string& path) {
  const auto read_failure = [](const std::string& cause) {
    return fail("Failed to read file: " + cause);
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return read_failure(os_error(errno));
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return read_failure(os_error(errno));
  if (S_ISDIR(info.st_mode)) return read_failure(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_failure(path + " is not a regular file");
  const auto too_large = [&] { return read_failure(path + " is larger than 64 MiB"); };
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTextFileBytes) return too_large();

  // The size is only a hint: files of /proc claim 0, and a file may grow while it is read.
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(os_error(errno));
    }
    if (text.size() + static_cast<size_t>(got) > kMaxTextFileBytes) return too_large();
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

Result<std::string> read_text_file(const std::string& path) {
  if (auto checked = check_path(path); !checked) return checked.failure();
  auto text = read_regular_file(path);
  if (!text) return text;
  if (!is_valid_utf8(text.value()))
    return fail("Failed to read file: stream did not contain valid UTF-8");
  return text;
}

Status write_text_file(const std::string& path, const std::string& contents) {
  if (auto checked = check_path(path); !checked) return checked;
  const std::string parent = parent_path(path);
  if (!parent.empty()) {
    if (const int error = create_directories(parent)) {
      return fail("Failed to create parent directory: " + os_error(error));
    }
  }
  if (auto written = write_file_atomically(path, contents); !written) {
    return fail("Failed to write file: " + written.error());
  }
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
  return {};
}

Status delete_file(const std::string& path) {
  // Nothing to delete counts as deleted, and a blank path names nothing.
  if (trim_unicode_whitespace(path).empty()) return {};
  if (auto checked = check_path(path); !checked) return checked;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) {
    return fail("Refusing to delete directory via delete_file: " + path);
  }
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<nlohmann::ordered_json> read_text_file_command(App&, const Args& args) {
  return reply_value(read_text_file(args.text("path")));
}

Result<nlohmann::ordered_json> write_text_file_command(App&, const Args& args) {
  return reply_null(write_text_file(args.text("path"), args.text("contents")));
}

Result<nlohmann::ordered_json> rename_file_command(App&, const Args& args) {
  return reply_null(rename_file(args.text("from"), args.text("to")));
}

Result<nlohmann::ordered_json> delete_file_command(App&, const Args& args) {
  return reply_null(delete_file(args.text("path")));
}

}  // namespace quorvex
