#include "core/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {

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

Status write_file_atomically(const std::string& path, std::string_view contents) {
  auto file = AtomicFile::create(path);
  if (!file) return file.failure();
  if (const int error = write_all(file.value().fd(), contents)) return fail(os_error(error));
  return file.value().commit();
}

namespace {

Failure read_failure(const std::string& cause) { return fail("Failed to read file: " + cause); }

// Opens a regular file for reading; anything else fails with "Failed to read file: " and why.
Result<UniqueFd> open_regular_file(const std::string& path, struct stat& info) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return read_failure(os_error(errno));
  if (::fstat(file.get(), &info) != 0) return read_failure(os_error(errno));
  if (S_ISDIR(info.st_mode)) return read_failure(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_failure(path + " is not a regular file");
  return file;
}

}  // namespace

Result<std::string> read_regular_file(const std::string& path) {
  struct stat info;
  auto opened = open_regular_file(path, info);
  if (!opened) return opened.failure();
  const UniqueFd& file = opened.value();
  const auto too_large = [&] {
    return read_failure(fmt::format("{} is larger than {} MiB", path, kMaxTextFileBytes >> 20));
  };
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

namespace {

// Sorts the lines of a file as they stream past: a line is kept when it is UTF-8 and the kept text
// stays within the bound; any other is counted and its bytes passed over, never held.
class LineSorter {
 public:
  explicit LineSorter(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  void add(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = bytes.find('\n', at);
      take(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      if (end == std::string_view::npos) return;
      end_line();
      at = end + 1;
    }
  }

  TextLines finish() && {
    if (skipping_) ++lines_.skipped;
    lines_.partial = !skipping_ && !line_.empty();
    return std::move(lines_);
  }

 private:
  void take(std::string_view piece) {
    if (skipping_) return;
    // The line and its line break must still fit beside what is kept.
    if (lines_.text.size() + line_.size() + piece.size() >= max_bytes_) {
      skipping_ = true;
      std::string().swap(line_);
      return;
    }
    line_.append(piece);
  }

  void end_line() {
    if (!skipping_ && is_valid_utf8(line_)) {
      lines_.text += line_;
      lines_.text += '\n';
    } else {
      ++lines_.skipped;
    }
    line_.clear();
    skipping_ = false;
  }

  std::size_t max_bytes_;
  TextLines lines_;
  std::string line_;
  bool skipping_ = false;
};

}  // namespace

Result<TextLines> read_text_lines(const std::string& path, std::size_t max_bytes) {
  if (auto checked = check_path(path); !checked) return checked.failure();
  struct stat info;
  auto opened = open_regular_file(path, info);
  if (!opened) return opened.failure();
  LineSorter sorter(max_bytes);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(opened.value().get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(os_error(errno));
    }
    sorter.add(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return std::move(sorter).finish();
}

namespace {

Status check_written_size(std::uint64_t size) {
  if (size <= kMaxTextFileBytes) return {};
  return fail(
      fmt::format("Failed to write file: the text is larger than {} MiB, the most a file "
                  "may hold to be read back",
                  kMaxTextFileBytes >> 20));
}

}  // namespace

Status write_text_file(const std::string& path, std::string_view contents) {
  if (auto checked = check_path(path); !checked) return checked;
  if (auto fits = check_written_size(contents.size()); !fits) return fits;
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

namespace {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

// The version a file held when the host last wrote or read it, and the file it was then.
struct KnownVersion {
  std::string version;
  FileIdentity identity;
};

std::mutex versions_mutex;
std::map<std::string, KnownVersion> known_versions;

// Whether byte `at` of the file continues a character that starts before it.
bool splits_character(int fd, std::uint64_t at, std::uint64_t size) {
  unsigned char byte = 0;
  if (at >= size || ::pread(fd, &byte, 1, static_cast<off_t>(at)) != 1) return false;
  return (byte & 0xC0) == 0x80;
}

// Appends bytes [from, to) of `source` to `target` at its file position, within the kernel where
// the file system allows it. Answers 0, the errno, or ENODATA when the source ends early.
int copy_range(int source, std::uint64_t from, std::uint64_t to, int target) {
  auto offset = static_cast<loff_t>(from);
  const auto end = static_cast<loff_t>(to);
  while (offset < end) {
    const ssize_t copied =
        ::copy_file_range(source, &offset, target, nullptr, static_cast<size_t>(end - offset), 0);
    if (copied > 0) continue;
    if (copied == 0) return ENODATA;
    if (errno == EINTR) continue;
    // Some file systems and older kernels cannot; the bytes then pass through a small buffer.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    std::string buffer(1 << 20, '\0');
    while (offset < end) {
      const ssize_t got = ::pread(source, buffer.data(),
                                  std::min<std::size_t>(buffer.size(), end - offset), offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return ENODATA;
      if (const int error = write_all(target, std::string_view(buffer.data(), got))) return error;
      offset += got;
    }
  }
  return 0;
}

// The file a change is applied to, open for reading.
struct PatchSource {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens the file for `patch` when it is still the one the host knows under the patch's base and
// the patch fits it; otherwise answers the refusal.
Result<PatchSource> open_patch_source(const std::string& path, const KnownVersion* known,
                                      const TextPatch& patch, std::size_t contents_size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  const bool current = known && known->version == patch.base && fd.get() >= 0 &&
                       ::fstat(fd.get(), &info) == 0 && identity_of(info) == known->identity;
  if (!current) return fail("Failed to write file: it no longer holds version " + patch.base);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (patch.from > patch.to || patch.to > size || splits_character(fd.get(), patch.from, size) ||
      splits_character(fd.get(), patch.to, size))
    return fail("Failed to write file: the changed range is outside its text");
  if (auto fits = check_written_size(size - (patch.to - patch.from) + contents_size); !fits)
    return fits.failure();
  return PatchSource{std::move(fd), size};
}

// Replaces the file with `source`'s bytes, [from, to) of them replaced by `contents`.
Status write_patched(const std::string& path, const PatchSource& source, const TextPatch& patch,
                     std::string_view contents) {
  auto file = AtomicFile::create(path);
  if (!file) return fail("Failed to write file: " + file.error());
  const int target = file.value().fd();
  int error = copy_range(source.fd.get(), 0, patch.from, target);
  if (!error) error = write_all(target, contents);
  if (!error) error = copy_range(source.fd.get(), patch.to, source.size, target);
  // Shorter than it was a moment ago: someone else is changing it.
  if (error == ENODATA)
    return fail("Failed to write file: it no longer holds version " + patch.base);
  if (error) return fail("Failed to write file: " + os_error(error));
  if (auto committed = file.value().commit(); !committed)
    return fail("Failed to write file: " + committed.error());
  return {};
}

}  // namespace

namespace {

// Runs `read`; given a `version`, notes the file read under it. The identity is taken before and
// after the read: a file replaced or changed meanwhile is read as usual but noted under no version.
template <typename Read>
auto read_noting_version(const std::string& path, const std::optional<std::string>& version,
                         Read read) -> decltype(read()) {
  if (!version) return read();
  const auto before = identity_of(path);
  auto text = read();
  std::lock_guard lock(versions_mutex);
  known_versions.erase(path);
  if (text && before && identity_of(path) == before) known_versions[path] = {*version, *before};
  return text;
}

}  // namespace

Result<std::string> read_text_file_versioned(const std::string& path,
                                             const std::optional<std::string>& version) {
  return read_noting_version(path, version, [&] { return read_text_file(path); });
}

Result<TextLines> read_text_lines_versioned(const std::string& path,
                                            const std::optional<std::string>& version) {
  return read_noting_version(path, version, [&] { return read_text_lines(path); });
}

Status write_text_file_versioned(const std::string& path, std::string_view contents,
                                 const std::optional<std::string>& version,
                                 const std::optional<TextPatch>& patch) {
  if (patch && !version) return fail("Failed to write file: a change needs a version");
  if (auto checked = check_path(path); !checked) return checked;
  std::lock_guard lock(versions_mutex);
  auto known = known_versions.find(path);
  Status written;
  if (patch) {
    // Refused before anything is written, so the next change may still start from that version.
    auto source = open_patch_source(path, known == known_versions.end() ? nullptr : &known->second,
                                    *patch, contents.size());
    if (!source) return source.failure();
    written = write_patched(path, source.value(), *patch, contents);
  } else {
    written = write_text_file(path, contents);
  }
  const auto identity = written && version ? identity_of(path) : std::nullopt;
  if (identity)
    known_versions.insert_or_assign(path, KnownVersion{*version, *identity});
  else if (known != known_versions.end())
    known_versions.erase(known);
  return written;
}

Status append_text_file_versioned(const std::string& path, std::string_view contents,
                                  const std::string& version, const std::string& base) {
  if (auto checked = check_path(path); !checked) return checked;
  std::lock_guard lock(versions_mutex);
  const auto known = known_versions.find(path);
  const auto stale = [&] {
    return fail("Failed to write file: it no longer holds version " + base);
  };
  if (known == known_versions.end() || known->second.version != base) return stale();
  // O_NONBLOCK: whatever stands at the path now, opening it must not wait.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  if (file.get() < 0) {
    const int error = errno;
    if (::stat(path.c_str(), &info) != 0 || !(identity_of(info) == known->second.identity))
      return stale();
    if (auto writable = check_writable_file(path, info); !writable)
      return fail("Failed to write file: " + writable.error());
    return fail("Failed to write file: " + os_error(error));
  }
  if (::fstat(file.get(), &info) != 0 || !(identity_of(info) == known->second.identity))
    return stale();
  if (auto writable = check_writable_file(path, info); !writable)
    return fail("Failed to write file: " + writable.error());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (auto fits = check_written_size(size + contents.size()); !fits) return fits;

  int error = write_all(file.get(), contents);
  if (!error && ::fdatasync(file.get()) != 0) error = errno;
  if (error) {
    // Taken back to its version's text, the file is still that version: a later addition
    // follows whole lines, never a part of this one.
    struct stat undone;
    if (::ftruncate(file.get(), info.st_size) == 0 && ::fstat(file.get(), &undone) == 0)
      known->second.identity = identity_of(undone);
    else
      known_versions.erase(known);
    return fail("Failed to write file: " + os_error(error));
  }
  struct stat added;
  if (::fstat(file.get(), &added) == 0)
    known->second = KnownVersion{version, identity_of(added)};
  else
    known_versions.erase(known);
  return {};
}

Status rename_file(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
  return {};
}

Status rename_file_no_replace(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  // Some file systems (older NFS, a few FUSE ones) cannot do a no-replace rename; a hard link
  // fails just as atomically on an existing target, and the old name is then dropped.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
    return fail("Rename failed: " + os_error(error));
  }
  if (::link(from.c_str(), to.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
  if (::unlink(from.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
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

namespace {

// Copies what is left of `from` to `to`; answers 0 or the errno of the failing step.
int copy_bytes(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = write_all(to, std::string_view(buffer.data(), static_cast<size_t>(got))))
      return error;
  }
}

}  // namespace

namespace {

// Where a new file of `folder` (held open) is made: unnamed while it is written, where the file
// system makes unnamed files, so that a copy cut short (a kill, a full disk) leaves nothing at
// any name; else at `name` from the start, which a failure then deletes. Answers the file and
// whether it is named already.
Result<std::pair<UniqueFd, bool>> open_new_file(int folder, const std::string& name) {
  UniqueFd unnamed(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.get() >= 0) return std::pair{std::move(unnamed), false};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(os_error(errno));
  UniqueFd named(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (named.get() < 0) return fail(os_error(errno));
  return std::pair{std::move(named), true};
}

// Whether `path` still leads to the folder held open as `folder`: a folder renamed away on the
// way there (the download folder, say) leaves a copy that nothing could find by its name.
bool still_leads_to(const std::string& path, int folder) {
  struct stat there, held;
  return ::stat(path.c_str(), &there) == 0 && ::fstat(folder, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

}  // namespace

Status copy_file_new(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  // O_NONBLOCK: a FIFO at the name must not hold the copy up; it is refused below.
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.get() < 0) return fail(os_error(errno));
  struct stat info;
  if (::fstat(source.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail(from + " is not a regular file");

  const std::string folder_path = parent_path(to);
  const std::string name = to.substr(to.find_last_of('/') + 1);
  UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return fail(os_error(errno));
  struct stat taken;
  // Refused before the bytes are copied; the naming below refuses a name taken meanwhile.
  if (::fstatat(folder.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
    return fail(os_error(EEXIST));
  auto opened = open_new_file(folder.get(), name);
  if (!opened) return opened.failure();
  UniqueFd copy = std::move(opened.value().first);
  bool named = opened.value().second;
  const auto abandon = [&](const std::string& why) {
    if (named) ::unlinkat(folder.get(), name.c_str(), 0);
    return fail(why);
  };
  if (const int error = copy_bytes(source.get(), copy.get())) return abandon(os_error(error));
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (::fchmod(copy.get(), info.st_mode & 07777) != 0 || ::futimens(copy.get(), times) != 0 ||
      ::fsync(copy.get()) != 0)
    return abandon(os_error(errno));
  if (!still_leads_to(folder_path, folder.get()))
    return abandon(folder_path + " no longer leads where the copy was made");
  if (!named) {
    const std::string self = "/proc/self/fd/" + std::to_string(copy.get());
    if (::linkat(AT_FDCWD, self.c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail(os_error(errno));
    named = true;
  }
  // The copy's name must outlast a crash as surely as its bytes: what follows the copy may remove
  // the only other one.
  if (::fsync(folder.get()) != 0) return abandon(os_error(errno));
  if (const int error = copy.close()) return abandon(os_error(error));
  return {};
}

Status link_file_no_replace(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  struct stat info;
  if (::lstat(from.c_str(), &info) != 0) return fail("Rename failed: " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("Rename failed: " + from + " is not a regular file");
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
    return fail("Rename failed: " + os_error(errno));
  return {};
}

bool is_job_folder_name(const std::string& name) {
  static constexpr std::string_view kStart = "Quorvex download [";
  constexpr std::size_t kIdLength = 36;
  return name.size() == kStart.size() + kIdLength + 1 && name.starts_with(kStart) &&
         name.back() == ']';
}

std::string replacing_link_path(const std::string& from, const std::string& to,
                                std::uint64_t number) {
  const auto names = path_components(from);
  std::string owner;
  if (!names.empty()) {
    const std::string& name = names.back();
    const std::size_t space = name.find("] ");
    if (space != std::string::npos && is_job_folder_name(name.substr(0, space + 1)))
      owner = name.substr(0, space + 1);
  }
  for (std::size_t i = names.size(); owner.empty() && i-- > 1;)
    if (is_job_folder_name(names[i - 1])) owner = names[i - 1];
  const std::string name = owner.empty() ? fmt::format(".quorvex-link-{:016x}", number)
                                         : fmt::format("{} {}.part", owner, number);
  return join_path(parent_path(to), name);
}

Status link_file_replacing(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  struct stat info;
  if (::lstat(from.c_str(), &info) != 0) return fail("Rename failed: " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("Rename failed: " + from + " is not a regular file");
  thread_local std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string beside = replacing_link_path(from, to, generator());
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, beside.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return fail("Rename failed: " + os_error(errno));
    }
    if (::rename(beside.c_str(), to.c_str()) == 0) return {};
    const int error = errno;
    ::unlink(beside.c_str());
    return fail("Rename failed: " + os_error(error));
  }
  return fail("Rename failed: " + os_error(EEXIST));
}

std::vector<std::string> path_components(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::optional<std::string> find_executable_on_path(const std::string& file_name,
                                                   const std::string& search_path) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::string dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = join_path(dir, file_name);
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace quorvex
