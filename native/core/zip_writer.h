#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvex {

// The MS-DOS date and time fields of a ZIP entry for a moment, read as UTC. Seconds are kept in
// steps of two (an odd second rounds down); a moment outside 1980 to 2107, which the fields
// cannot hold, becomes 1980-01-01 00:00:00.
struct DosDateTime {
  std::uint16_t date;
  std::uint16_t time;
};
DosDateTime dos_date_time(std::time_t moment);

// The text of every failure caused by the 4 GiB limit of an archive without ZIP64: an entry
// whose data or position would need more than 32 bits.
inline constexpr std::string_view kZipLargeFileText = "Large file option has not been set";

// Writes a ZIP archive in one pass, entry after entry: Deflate at level 6, the UTC time at which
// each entry starts, made by Unix with mode 0644, no ZIP64 and no comments. The archive goes to a
// temporary file beside the destination and replaces it only when `finish` succeeds; a writer
// that fails or is dropped unfinished leaves the destination as it was and removes its
// temporary file.
//
// Nothing stays open per entry: the writer holds one descriptor, the archive's. Every failure is
// the plain text of its cause; after the first one every later call fails with that text.
class ZipWriter {
 public:
  // Starts an archive that will replace `path`. Fails with the operating system's text.
  static Result<std::unique_ptr<ZipWriter>> create(const std::string& path);

  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the entry in progress, if any, and starts a new one named `name` (a path inside the
  // archive, "/" between folders).
  Status start_entry(std::string_view name);

  // Appends bytes to the entry in progress.
  Status write(std::string_view bytes);

  // Where streaming a file into the entry went wrong: reading the source or writing the archive.
  struct CopyFailure {
    bool reading;
    std::string text;
  };
  // Appends everything that can be read from `fd` (a file the caller opened and closes) to the
  // entry in progress, 64 KiB at a time. A regular file too large for an entry is refused before
  // anything of it is written.
  std::optional<CopyFailure> copy_from(int fd);

  // Ends the last entry, writes the central directory and puts the archive in place.
  Status finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvex
