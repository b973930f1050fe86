#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "core/os_error.h"

namespace quorvex {
namespace {

constexpr std::string_view kTemporaryPrefix = ".quorvex-";
constexpr std::size_t kHexDigits = 16;

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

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

// The file a replacement renames over: `path` itself, or the file its symbolic links lead to,
// which must be a writable regular file when it exists. Renaming over anything else would
// silently replace a read-only file, a FIFO or a device, or turn a link into a plain file.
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
  if (auto writable = check_writable_file(target, info); !writable) return writable.failure();
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error(errno));
  return target;
}

}  // namespace

Status check_writable_file(const std::string& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(path + " is not a regular file");
  if ((info.st_mode & 0222) == 0) return fail(path + " is read-only");
  return {};
}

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
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  const std::string tag = target_tag(target_name);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = fmt::format("{}{}{}-{:016x}", prefix, stem, tag, generator());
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

Result<AtomicFile> AtomicFile::create(const std::string& path) {
  // Renaming over a symbolic link would replace the link itself; write through it instead, so a
  // file the user linked elsewhere stays where they put it.
  auto target = replacement_target(path);
  if (!target) return target.failure();
  std::string dir = folder_of(target.value());
  auto temp = create_temporary_file(dir, ".quorvex-tmp-", name_of(target.value()));
  if (!temp) return temp.failure();
  struct stat info;
  if (::stat(target.value().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    ::fchmod(temp.value().fd.get(), info.st_mode & 07777);
  }
  return AtomicFile(std::move(temp).value(), std::move(target).value(), std::move(dir));
}

AtomicFile::AtomicFile(TemporaryFile temp, std::string target, std::string dir)
    : file_(std::move(temp.fd)),
      lock_(std::move(temp.lock)),
      temp_path_(std::move(temp.path)),
      target_(std::move(target)),
      dir_(std::move(dir)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      lock_(std::move(other.lock_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      target_(std::move(other.target_)),
      dir_(std::move(other.dir_)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  file_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
  lock_.reset();
}

Status AtomicFile::commit() {
  if (temp_path_.empty()) return fail(os_error(EBADF));
  int error = ::fsync(file_.get()) == 0 ? 0 : errno;
  if (const int close_error = file_.close(); !error) error = close_error;
  if (!error && ::rename(temp_path_.c_str(), target_.c_str()) != 0) error = errno;
  if (error) {
    discard();
    return fail(os_error(error));
  }
  temp_path_.clear();
  lock_.reset();
  sync_directory(dir_);
  // What an earlier replacement of this file left behind when it was killed part-way.
  remove_stale_temporaries(dir_, name_of(target_));
  return {};
}

}  // namespace quorvex
