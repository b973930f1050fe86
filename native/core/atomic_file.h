#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace quorvex {

// Writes all of `data`, through short writes and interruptions; answers 0 or the errno.
int write_all(int fd, std::string_view data);

struct TemporaryFile {
  UniqueFd fd;  // open for writing
  std::string path;
};

// Creates a new, empty file in `dir` whose name is `stem` and random letters; never opens an
// existing file. Fails with the cause alone.
Result<TemporaryFile> create_temporary_file(const std::string& dir, std::string_view stem);

// A replacement of a file that readers see either not at all or in full: the content goes to a
// temporary file in the destination's folder, which `commit` flushes and renames into place.
// Until then the destination is untouched, and a replacement that is dropped, or whose commit
// fails, leaves no trace.
class AtomicFile {
 public:
  // Starts replacing `path` (the file a symbolic link points to, for a link), keeping the
  // permissions of the file it replaces; a new file gets 0666 less the umask. Fails with the
  // cause alone.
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
  std::string temp_path_;
  std::string target_;
  std::string dir_;
};

}  // namespace quorvex
