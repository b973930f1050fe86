#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace quorvex {

// Refuses path texts that the file system would read differently from what the user sees: blank,
// holding a NUL (the C calls would silently cut it there), invalid UTF-8, or relative (it would
// land wherever the host happens to be started from).
Status check_path(std::string_view path);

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

// Replaces the file at `path` with `contents` so that readers see either the old or the new
// content in full: written to a temporary file in the same folder, flushed, then renamed. A path
// that exists must be a writable regular file, or a symbolic link to one (written through);
// anything else is refused and left as it was. Fails with the cause alone.
Status write_file_atomically(const std::string& path, std::string_view contents);

// The largest file read_text_file takes: far above any state file or export the front end reads
// back, and small enough that reading it never threatens the process.
constexpr std::size_t kMaxTextFileBytes = 64 * 1024 * 1024;

// The bytes of a regular file of at most kMaxTextFileBytes; anything else (a FIFO, a device, a
// larger file) fails with "Failed to read file: " and the reason.
Result<std::string> read_regular_file(const std::string& path);

// Reads a regular file of at most kMaxTextFileBytes as UTF-8 text.
Result<std::string> read_text_file(const std::string& path);
Status write_text_file(const std::string& path, const std::string& contents);
Status rename_file(const std::string& from, const std::string& to);
Status delete_file(const std::string& path);

// Creates `dir` and any missing parents; a folder that already exists (or appears meanwhile) is
// no failure. Answers the errno of the first failing step, or 0.
int create_directories(const std::string& dir);

// The folder part of a path ("" for a bare name, "/" for a file in the root).
std::string parent_path(const std::string& path);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> read_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> write_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> rename_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> delete_file_command(App& app, const Args& args);

}  // namespace quorvex
