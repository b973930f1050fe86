/*
 * Extracts named tool executables from a zip or xz-compressed tar archive into a target folder
 * with libarchive, all or nothing. extract_zip_with_progress streams the entries and matches each
 * entry's last path component against the wanted names, ignoring case. Each match is written to a
 * ".new" file beside its target and recorded as a StagedFile. Only after the whole archive has
 * been read does activate move the staged files into place with backups, undoing earlier
 * replacements if a later one fails. Any failure before activation removes every staged ".new"
 * file. Progress goes out through emit_tool_progress, always at 99.
 */
#include "commands/tool_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "commands/tool_download.h"
#include "commands/tool_replace.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

// Lets ArchiveReader free the libarchive handle on every return path.
struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// Text that is not UTF-8 is returned unchanged, so it matches only a wanted name with identical
// bytes.
std::string lower_unicode(const std::string& text) {
  if (!is_valid_utf8(text)) return text;
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(lowered);
  g_free(lowered);
  return result;
}

// libarchive may give no message; either way the text is made valid UTF-8 for the reply.
std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return utf8_lossy(text ? text : "unknown archive error");
}

// One wanted entry written to its ".new" file, not yet in place.
struct StagedFile {
  // The wanted spelling, used both for the target's name and in the returned list.
  std::string name;  // as the target folder spells it
  std::string target;
  std::string new_path;
  bool replaced = false;
  // Set by activate just before the replacement, so a rollback knows whether to restore target +
  // ".old" or remove the new file.
  bool had_target = false;
};

void discard(const std::vector<StagedFile>& staged) {
  // Unlink results are ignored, so a ".new" file already gone does no harm.
  for (const StagedFile& file : staged) ::unlink(file.new_path.c_str());
}

// Writes the current entry's content to `new_path`; the texts name the entry as the archive does.
Status write_entry(archive* reader, const std::string& shown, const std::string& new_path) {
  ::unlink(new_path.c_str());
  // O_NOFOLLOW makes the open fail if a symbolic link appears at the name after the unlink, rather
  // than writing through it.
  UniqueFd out(
      ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (out.get() < 0) {
    return fail(fmt::format("Failed to create output file {}: {}", shown, os_error(errno)));
  }
  const auto extract_failure = [&](const std::string& cause) {
    return fail(fmt::format("Failed to extract file {}: {}", shown, cause));
  };
  char buffer[1 << 16];
  std::uint64_t written = 0;
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
    if (got < 0) return extract_failure(reader_error(reader));
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // The bytes are counted as they arrive, so an entry whose header states a smaller size still
    // stops at the limit. The partial file left behind is unlinked by the caller.
    if (written > kMaxExtractedEntryBytes) {
      return extract_failure(
          fmt::format("the entry is larger than {} MiB", kMaxExtractedEntryBytes >> 20));
    }
    if (const int error =
            write_all(out.get(), std::string_view(buffer, static_cast<size_t>(got)))) {
      return extract_failure(os_error(error));
    }
  }
  struct stat info;
  if (::fstat(out.get(), &info) != 0) {
    return fail(fmt::format("Failed to read metadata for {}: {}", shown, os_error(errno)));
  }
  // An entry with no content is refused, so a zero-byte executable never replaces a working one.
  if (info.st_size == 0) return fail(fmt::format("Extracted file {} is empty", shown));
  // The mode is set outright: the creation mode passes through the umask.
  if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0) {
    return extract_failure(os_error(errno));
  }
  // The close result is checked because close can report a write error that the earlier calls did
  // not.
  if (const int error = out.close()) return extract_failure(os_error(error));
  return {};
}

// Puts every staged file into place; when one cannot be, the ones before it go back to what they
// were, so the executables of one tool never end up from two different builds.
Status activate(std::vector<StagedFile>& staged) {
  // Files are activated in archive order; rollback undoes only indexes below the one that failed.
  for (size_t i = 0; i < staged.size(); ++i) {
    StagedFile& file = staged[i];
    // Recorded before the replacement, because afterwards the target always exists.
    file.had_target = path_exists(file.target);
    // The rollback relies on each earlier replacement having left the previous file at target +
    // ".old".
    if (auto done = replace_file_with_backup(file.target, file.new_path); !done) {
      for (size_t j = 0; j < i; ++j) {
        const StagedFile& earlier = staged[j];
        if (earlier.had_target) {
          ::rename((earlier.target + ".old").c_str(), earlier.target.c_str());
        } else {
          ::unlink(earlier.target.c_str());
        }
      }
      // The ".new" files from the failing one onward are removed, the failing one included.
      for (size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].new_path.c_str());
      return done;
    }
  }
  return {};
}

}  // namespace

// Gives the last component once "." and ".." are resolved, treating both slash kinds as separators
// and dropping a leading drive such as "C:". For example, "bin/../tools\\ffmpeg.exe" gives
// "ffmpeg.exe". A ".." above the start, as in "../x", or a NUL gives none, and a path of nothing
// but separators or a drive gives an empty string.
std::optional<std::string> archive_entry_file_name(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  while (!path.empty()) {
    const size_t cut = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    // Only the first component can be a drive: in "a/C:/x" the "C:" is kept as a folder name.
    const bool drive = first && part.size() == 2 && part[1] == ':' && g_ascii_isalpha(part[0]);
    first = false;
    if (part.empty() || part == "." || drive) continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts.empty() ? std::string() : std::string(parts.back());
}

Result<std::vector<std::string>> extract_zip_with_progress(App& app, const std::string& label,
                                                           const std::string& archive_path,
                                                           const std::string& target_dir,
                                                           const std::vector<std::string>& wanted) {
  // The ".zip" test is case-sensitive; every other name is read as a tar with xz decompression
  // enabled.
  const bool zip = archive_path.ends_with(".zip");
  const char* kind = zip ? "zip" : "archive";
  const char* read_kind = zip ? "zip archive" : "archive";
  emit_tool_progress(app, label, 99, "Opening archive...");

  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fmt::format("Failed to open {}: {}", kind, os_error(errno)));
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail(fmt::format("Failed to read {}: out of memory", read_kind));
  if (zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  // fd is declared before reader, so the reader is freed before the descriptor it reads in 64 KiB
  // blocks is closed.
  if (archive_read_open_fd(reader.get(), fd.get(), 1 << 16) != ARCHIVE_OK) {
    return fail(fmt::format("Failed to read {}: {}", read_kind, reader_error(reader.get())));
  }

  std::vector<std::string> lowered_wanted;
  for (const std::string& name : wanted) lowered_wanted.push_back(lower_unicode(name));
  std::vector<StagedFile> staged;
  // Removes every staged ".new" file before passing the failure on.
  const auto give_up = [&](Failure failure) -> Result<std::vector<std::string>> {
    discard(staged);
    return failure;
  };

  std::size_t count = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_OK and ARCHIVE_WARN go on; anything lower stops. The "Failed to read" prefix is
    // added only when no header has been read yet.
    if (status < ARCHIVE_WARN) {
      const std::string cause = reader_error(reader.get());
      return give_up(count == 0 ? fail(fmt::format("Failed to read {}: {}", read_kind, cause))
                                : fail(cause));
    }
    ++count;
    const char* raw = archive_entry_pathname_utf8(entry);
    // The UTF-8 name is preferred, with the raw name as the fallback; an entry with neither, or
    // one whose path climbs out, is skipped.
    if (!raw) raw = archive_entry_pathname(entry);
    const auto name = raw ? archive_entry_file_name(raw) : std::nullopt;
    if (!name) continue;
    const std::string lowered = lower_unicode(*name);
    size_t match = 0;
    while (match < wanted.size() && lowered_wanted[match] != lowered) ++match;
    if (match == wanted.size()) continue;

    // On a file system that tells case apart, the archive's spelling would land beside the tool
    // instead of replacing it: the file takes the wanted name.
    const std::string shown = utf8_lossy(*name);
    const std::string target = join_path(target_dir, wanted[match]);
    auto new_path = new_file_path(target);
    if (!new_path) return give_up(new_path.failure());
    // A size declared in the header is checked before any byte is written; write_entry also checks
    // the bytes it actually reads.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > kMaxExtractedEntryBytes) {
      return give_up(fail(fmt::format("Failed to extract file {}: the entry is larger than {} MiB",
                                      shown, kMaxExtractedEntryBytes >> 20)));
    }
    if (auto written = write_entry(reader.get(), shown, new_path.value()); !written) {
      ::unlink(new_path.value().c_str());
      return give_up(written.failure());
    }
    // A second entry of the same name overwrote the first one's ".new" file: one replacement,
    // so the executable that was in place stays the backup.
    const bool again = std::any_of(staged.begin(), staged.end(),
                                   [&](const StagedFile& file) { return file.target == target; });
    // A repeated entry is not staged again, but its content, written last, is what gets installed.
    if (!again) staged.push_back(StagedFile{wanted[match], target, new_path.value()});
  }

  emit_tool_progress(app, label, 99, fmt::format("Scanning {} files...", count));
  // Nothing was staged here, so there is no ".new" file to discard. The message joins the names
  // with commas, as in "yt-dlp, ffmpeg".
  if (staged.empty()) {
    std::string names;
    for (const std::string& name : wanted) names += (names.empty() ? "" : ", ") + name;
    return fail(fmt::format("None of the expected files ({}) were found in the archive", names));
  }
  std::vector<std::string> extracted;
  // The per-file messages go out only after the whole archive has been read, just before
  // activation.
  for (const StagedFile& file : staged) {
    emit_tool_progress(app, label, 99, fmt::format("Extracting {}...", file.name));
    extracted.push_back(file.name);
  }
  // activate has already cleaned up after a failure. The returned list holds the wanted spellings
  // in archive order.
  if (auto done = activate(staged); !done) return done.failure();
  return extracted;
}

}  // namespace quorvex
