#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorvex {

// Writes all of `data`, through short writes and interruptions; answers 0 or the errno.
int write_all(int fd, std::string_view data);

// A file the host writes before renaming it into place. While the object lives, the file is
// locked (flock), which tells remove_stale_temporaries that a writer is still at work; a writer
// that dies, even by kill -9, lets go of the lock.
struct TemporaryFile {
  UniqueFd fd;  // open for writing; may be closed (to see its errors) before the rename
  std::string path;
  UniqueFd lock;  // the same open file, held until the temporary is renamed or given up
};

// Whether the file at `path`, of which `info` tells, is one the host may write over or add to: a
// regular file whose mode bits let someone write it (they speak for the user even where the
// kernel would let this process write anyway). Fails with the cause alone.
Status check_writable_file(const std::string& path, const struct stat& info);

// Creates a new, empty, locked file in `dir`, named `stem` (".quorvex-<word>-"), a tag of
// `target_name` (the name the file will be renamed to) and random letters; never opens an
// existing file. Fails with the cause alone.
Result<TemporaryFile> create_temporary_file(const std::string& dir, std::string_view stem,
                                            std::string_view target_name = {});

// Removes the temporaries a killed writer left in `dir` (not its sub-folders), all of them or
// those made for `target_name` only. A file is removed only when its name is one the host gives
// its temporaries, it is a regular file of this user, and no writer holds its lock. Answers how
// many were removed; a folder that cannot be read has none.
std::size_t remove_stale_temporaries(const std::string& dir,
                                     std::optional<std::string_view> target_name = std::nullopt);

// A replacement of a file that readers see either not at all or in full: the content goes to a
// temporary file in the destination's folder, which `commit` flushes and renames into place.
// Until then the destination is untouched, and a replacement that is dropped, or whose commit
// fails, leaves no trace. A commit also removes what earlier replacements of the same file that
// were killed part-way left behind.
class AtomicFile {
 public:
  // Starts replacing `path` (the file a symbolic link points to, for a link), keeping the
  // permissions of the file it replaces; a new file gets 0666 less the umask. A destination that
  // exists must be a writable regular file: a read-only file, a FIFO, a device, a folder or a
  // dangling or looping link is refused and left as it was. Fails with the cause alone.
  static Result<AtomicFile> create(const std::string& path);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  int fd() const { return file_.get(); }

  // Flushes the content to disk, closes it and renames it over the destination. Fails with the
  // cause alone, after removing the temporary file.
  Status commit();

 private:
  AtomicFile(TemporaryFile temp, std::string target, std::string dir);
  void discard();

  UniqueFd file_;
  UniqueFd lock_;
  std::string temp_path_;
  std::string target_;
  std::string dir_;
};

}  // namespace quorvex
