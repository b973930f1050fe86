#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace quorvex {

// Refuses path texts that the file system would read differently from what the user sees: blank,
// holding a NUL (the C calls would silently cut it there), invalid UTF-8, or relative (it would
// land wherever the host happens to be started from).
Status check_path(std::string_view path);

// Replaces the file at `path` with `contents` so that readers see either the old or the new
// content in full: written to a temporary file in the same folder, flushed, then renamed. A path
// that exists must be a writable regular file, or a symbolic link to one (written through);
// anything else is refused and left as it was. Fails with the cause alone.
Status write_file_atomically(const std::string& path, std::string_view contents);

// The largest text file the host reads or writes, one limit for both directions so that it never
// writes a file it would refuse to read back: far above any state file or export (120,000
// history entries, kept without a retention limit, take about 100 MiB), and small enough that
// reading it never threatens the process.
constexpr std::size_t kMaxTextFileBytes = 256 * 1024 * 1024;

// The bytes of a regular file of at most kMaxTextFileBytes; anything else (a FIFO, a device, a
// larger file) fails with "Failed to read file: " and the reason.
Result<std::string> read_regular_file(const std::string& path);

// Reads a regular file of at most kMaxTextFileBytes as UTF-8 text.
Result<std::string> read_text_file(const std::string& path);

// What read_text_lines keeps of a file.
struct TextLines {
  // Every whole line that is UTF-8, each with its line break, in the file's order.
  std::string text;
  // Whole lines left out: not UTF-8, or past the bound of the kept text.
  std::uint64_t skipped = 0;
  // Whether bytes follow the last line break (a line whose writing was cut short); they are left
  // out of `text` and not counted in `skipped`.
  bool partial = false;
};

// Reads a regular file of any size line by line (lines end at "\n"), for a file that grows by
// lines: one line that is damaged or too long costs only itself. The kept text stays under
// `max_bytes`; what would pass it is skipped.
Result<TextLines> read_text_lines(const std::string& path,
                                  std::size_t max_bytes = kMaxTextFileBytes);
// Writes a text of at most kMaxTextFileBytes; a longer one is refused and nothing is touched.
Status write_text_file(const std::string& path, std::string_view contents);

// A versioned write replaces part of what the host wrote last: bytes [from, to) of the contents
// of version `base` become the given text.
struct TextPatch {
  std::string base;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Writes `contents` like write_text_file, or with `patch` the contents of version `patch.base`
// with the patch applied. Given a `version`, the host notes that the file now holds that version
// so that the next write may send only what changed; a patch whose base is not what the file
// holds now (another version, a file changed by anyone else, a range outside it) fails and writes
// nothing. The host keeps no copy of the text: a change is applied to the file as it lies on
// disk, which must still be the very file the host wrote or read under the base version.
// Reads like read_text_file; given a `version`, the host notes the file under that name as if it
// had written it, so that the first write after a start may send only what changed.
Result<std::string> read_text_file_versioned(const std::string& path,
                                             const std::optional<std::string>& version);
// The same for read_text_lines.
Result<TextLines> read_text_lines_versioned(const std::string& path,
                                            const std::optional<std::string>& version);

Status write_text_file_versioned(const std::string& path, std::string_view contents,
                                 const std::optional<std::string>& version,
                                 const std::optional<TextPatch>& patch);

// Adds `contents` at the end of the file in place, so that it costs the disk what it adds: only
// while the file is still the very one the host wrote or read under version `base` (anything
// else fails and writes nothing), and only a writable regular file, as for a write. The file is
// then noted under `version`. A failure part-way takes out what got in, and the file stays
// `base`; a kill part-way can leave a part of `contents` at the end, which its reader must drop.
Status append_text_file_versioned(const std::string& path, std::string_view contents,
                                  const std::string& version, const std::string& base);
Status rename_file(const std::string& from, const std::string& to);
// Moves `from` to `to` only while nothing exists at `to`: the check and the move are one step of
// the file system (renameat2 with RENAME_NOREPLACE), so a file that appears meanwhile is never
// replaced either. An existing target fails with "Rename failed: File exists (os error 17)".
Status rename_file_no_replace(const std::string& from, const std::string& to);
Status delete_file(const std::string& path);
// Gives the regular file `from` the second name `to`, in the same file system, only while nothing
// exists at `to` (as the no-replace rename); `from` stays. Both names then name one file, which
// no copy or restore of it, however like it, ever is.
Status link_file_no_replace(const std::string& from, const std::string& to);
// Gives the regular file `from` the second name `to`, replacing what is there in one step: the
// second name is made beside `to` and renamed over it, so the file at `to` goes only once `from`
// stands in its place. Where no second name can be made (FAT keeps one name a file) it fails as
// the link does and `to` is left as it was.
Status link_file_replacing(const std::string& from, const std::string& to);
// Whether a name is that of the folder the app makes for one download: "Quorvex download [<id>]".
bool is_job_folder_name(const std::string& name);
// Where link_file_replacing makes its second name, numbered `number`: beside `to`, named as the
// copies a placement makes there, "<job folder> <number>.part", after the job's folder that `from`
// lies in (or whose copy it is). A kill between its two steps leaves a name that the clean-up of
// the job's copies takes back with them; a file of no job's folder has a hidden name instead.
std::string replacing_link_path(const std::string& from, const std::string& to,
                                std::uint64_t number);

// Copies the regular file `from` (never a file a link at that name points at) to `to`, which must
// not exist yet: a name that is taken fails with "File exists (os error 17)" and is left as it
// is. The copy takes the source's permissions and modification time and is on disk, with its
// name, before this answers. A failed copy leaves nothing at `to`; where the file system makes
// unnamed files, a copy cut short by a kill leaves nothing either, and a copy whose folder was
// renamed away meanwhile is dropped rather than named there. Fails with the cause alone.
Status copy_file_new(const std::string& from, const std::string& to);

// Creates `dir` and any missing parents; a folder that already exists (or appears meanwhile) is
// no failure. Answers the errno of the first failing step, or 0.
int create_directories(const std::string& dir);

// The folder part of a path ("" for a bare name, "/" for a file in the root).
std::string parent_path(const std::string& path);

// "/" between folder and name, unless the folder already ends with one (the root).
std::string join_path(const std::string& dir, const std::string& name);

// The names between the "/"s of a path, empty ones left out: "/a//b/" gives {"a", "b"}.
std::vector<std::string> path_components(const std::string& path);

// The first executable regular file named `file_name` in the folders of `search_path` (a PATH
// value). Empty and relative entries are skipped: they would make the answer depend on the
// folder the host was started from.
std::optional<std::string> find_executable_on_path(const std::string& file_name,
                                                   const std::string& search_path);

}  // namespace quorvex
