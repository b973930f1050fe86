/*
 * Path checks and bounded, UTF-8-only text file I/O, plus rename and delete. Reads go through
 * read_regular_file, which accepts only regular files up to kMaxTextFileBytes. Writes create
 * missing parent directories and go through AtomicFile. The versioned read and write share
 * written_files under written_mutex: each keeps the last text read or written for a path, under a
 * caller's version label and the file's identity at that time. A later write may then send only a
 * byte range (TextPatch) against that version, and it is refused if the label or the file on disk
 * has changed since.
 */
#include "commands/file_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>

#include "commands/paths.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {

// The order matters: the blank check comes first, so path.front() below only ever sees a non-empty
// path.
Status check_path(std::string_view path) {
  if (trim_unicode_whitespace(path).empty()) return fail("Path is empty");
  if (path.find('\0') != std::string_view::npos) return fail("Path contains a NUL character");
  if (!is_valid_utf8(path)) return fail("Path is not valid UTF-8");
  if (path.front() != '/') return fail(fmt::format("Path is not absolute: {}", path));
  return {};
}

// Trailing slashes are ignored and repeated slashes are collapsed. "/a//b/" gives "/a", "/a" gives
// "/", and "/", "//" or a name with no slash give "".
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

// Returns 0 or an errno. On ENOENT it creates the parent chain first, then tries again. EEXIST
// counts as success only when stat (following links) finds a directory.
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
  // A failed write returns before commit is reached.
  if (const int error = write_all(file.value().fd(), contents)) return fail(os_error(error));
  return file.value().commit();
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
  // A directory gets EISDIR's text. FIFOs, devices and sockets get a message of their own.
  if (S_ISDIR(info.st_mode)) return read_failure(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return read_failure(path + " is not a regular file");
  const auto too_large = [&] {
    return read_failure(fmt::format("{} is larger than {} MiB", path, kMaxTextFileBytes >> 20));
  };
  // Checked once against the size fstat reports, and again for the bytes actually read, below.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTextFileBytes) return too_large();

  // The size is only a hint: files of /proc claim 0, and a file may grow while it is read.
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return read_failure(os_error(errno));
    }
    // A file that grows past the limit while it is read is refused, not cut short.
    if (text.size() + static_cast<size_t>(got) > kMaxTextFileBytes) return too_large();
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

Result<std::string> read_text_file(const std::string& path) {
  if (auto checked = check_path(path); !checked) return checked.failure();
  auto text = read_regular_file(path);
  if (!text) return text;
  // The whole text is checked at once, so a single bad byte anywhere refuses the file.
  if (!is_valid_utf8(text.value()))
    return fail("Failed to read file: stream did not contain valid UTF-8");
  return text;
}

namespace {

Status check_written_size(std::uint64_t size) {
  // The same bound as reading, so anything written can still be read back.
  if (size <= kMaxTextFileBytes) return {};
  return fail(
      fmt::format("Failed to write file: the text is larger than {} MiB, the most a file "
                  "may hold to be read back",
                  kMaxTextFileBytes >> 20));
}

}  // namespace

Status write_text_file(const std::string& path, const std::string& contents) {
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

// Inode and device detect a file that was replaced; size and nanosecond mtime detect one changed
// in place.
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

// A path that cannot be stat'ed has no identity. The callers require one before anything is kept.
std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The text last read or written for a path, the caller's version label for it, and the file's
// identity just after.
struct WrittenFile {
  std::string version;
  std::string contents;
  std::optional<FileIdentity> identity;
};

std::mutex written_mutex;
// Keyed by the path string exactly as given, so "/a/b" and "/a//b" are separate records.
std::map<std::string, WrittenFile> written_files;

// A kept version grows in place by later changes; room for some keeps that from moving it.
std::string with_room(std::string_view text) {
  std::string kept;
  // For a 16 MiB text this reserves 17 MiB plus 4 KiB.
  kept.reserve(text.size() + text.size() / 16 + 4096);
  kept.append(text);
  return kept;
}

bool is_continuation_byte(const std::string& text, std::uint64_t at) {
  // A byte of the form 10xxxxxx. Returns false at the end of the text, so a range may end there.
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

Result<std::string> read_text_file_versioned(const std::string& path,
                                             const std::optional<std::string>& version) {
  // Without a version the record for the path is left as it is.
  if (!version) return read_text_file(path);
  // The identity is taken before and after the read: a file replaced or changed meanwhile is
  // read as usual but kept under no version.
  const auto before = identity_of(path);
  auto text = read_text_file(path);
  // The read runs before the lock is taken. Any old record is dropped whatever the result, so a
  // failed or raced read leaves nothing to patch against.
  std::lock_guard lock(written_mutex);
  written_files.erase(path);
  if (text && before && identity_of(path) == before)
    written_files[path] = {*version, with_room(text.value()), before};
  return text;
}

Status write_text_file_versioned(const std::string& path, std::string contents,
                                 const std::optional<std::string>& version,
                                 const std::optional<TextPatch>& patch) {
  // A patch is checked against one version and must leave a new one behind.
  if (patch && !version) return fail("Failed to write file: a change needs a version");
  // Held through the disk write, so versioned reads and writes on all paths run one at a time.
  std::lock_guard lock(written_mutex);
  auto record = written_files.find(path);
  if (patch) {
    // Both the label and the file on disk must match the record; an outside edit made since then
    // refuses the patch.
    const bool current = record != written_files.end() && record->second.version == patch->base &&
                         record->second.identity && identity_of(path) == record->second.identity;
    if (!current) return fail("Failed to write file: it no longer holds version " + patch->base);
    std::string& old = record->second.contents;
    // Ends must fall on character boundaries. In "héllo" the é takes bytes 1 and 2, so from = 2 is
    // refused.
    if (patch->from > patch->to || patch->to > old.size() ||
        is_continuation_byte(old, patch->from) || is_continuation_byte(old, patch->to))
      return fail("Failed to write file: the changed range is outside its text");
    // Refused before the kept text changes, so the next change may still start from it.
    if (auto fits = check_written_size(old.size() - (patch->to - patch->from) + contents.size());
        !fits)
      return fits;
    // In place: an archive of tens of megabytes is neither allocated nor copied again per save.
    old.replace(patch->from, patch->to - patch->from, contents);
    // The kept text has already been changed at this point. If the write fails, the record is
    // dropped below so the next patch cannot build on text that is not on disk.
    Status written = write_text_file(path, old);
    if (written) {
      record->second.version = *version;
      // Taken again because the atomic write gave the path a new identity.
      record->second.identity = identity_of(path);
    } else {
      written_files.erase(record);
    }
    return written;
  }
  // Here contents is the whole text. A versioned success replaces the record; an unversioned write
  // or a failure drops it.
  Status written = write_text_file(path, contents);
  if (written && version) {
    written_files[path] = {*version, std::move(contents), identity_of(path)};
  } else if (record != written_files.end()) {
    written_files.erase(record);
  }
  return written;
}

Status rename_file(const std::string& from, const std::string& to) {
  if (auto checked = check_path(from); !checked) return checked;
  if (auto checked = check_path(to); !checked) return checked;
  // rename replaces an existing target.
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
  // If unlink fails after the link succeeded, the file stays under both names and the failure is
  // answered.
  if (::link(from.c_str(), to.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
  if (::unlink(from.c_str()) != 0) return fail("Rename failed: " + os_error(errno));
  return {};
}

Status delete_file(const std::string& path) {
  // Nothing to delete counts as deleted, and a blank path names nothing.
  if (trim_unicode_whitespace(path).empty()) return {};
  if (auto checked = check_path(path); !checked) return checked;
  struct stat info;
  // Any lstat failure, not only a missing file, is answered as success. lstat also means a symlink
  // is removed itself, not its target.
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (S_ISDIR(info.st_mode)) {
    return fail("Refusing to delete directory via delete_file: " + path);
  }
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<nlohmann::ordered_json> read_text_file_command(App&, const Args& args) {
  return reply_value(read_text_file_versioned(args.text("path"), args.text_or_null("version")));
}

Result<nlohmann::ordered_json> write_text_file_command(App&, const Args& args) {
  std::optional<TextPatch> patch;
  if (auto base = args.text_or_null("base")) {
    auto from = args.u64_or_null("from");
    auto to = args.u64_or_null("to");
    // A base without both ends is refused here, before any file is touched.
    if (!from || !to) return fail("Failed to write file: a change needs `from` and `to`");
    patch = TextPatch{std::move(*base), *from, *to};
  }
  const std::string& given = args.text("contents");
  // Only a versioned whole-file write gets the extra room, because only that copy is kept in
  // written_files. A patch sends just the replacement text.
  return reply_null(write_text_file_versioned(
      args.text("path"), args.text_or_null("version") && !patch ? with_room(given) : given,
      args.text_or_null("version"), patch));
}

Result<nlohmann::ordered_json> rename_file_command(App&, const Args& args) {
  // Replacing stays the default: the conversion's file swap relies on it.
  if (args.boolean_or_null("noReplace").value_or(false))
    return reply_null(rename_file_no_replace(args.text("from"), args.text("to")));
  return reply_null(rename_file(args.text("from"), args.text("to")));
}

Result<nlohmann::ordered_json> delete_file_command(App&, const Args& args) {
  // Answers null on success.
  return reply_null(delete_file(args.text("path")));
}

}  // namespace quorvex
