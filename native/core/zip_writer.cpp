/*
 * Streams a ZIP archive into an AtomicFile, one Deflate-compressed entry after another.
 * start_entry writes a local header whose checksum and sizes are still zero; write and copy_from
 * feed bytes through a raw deflate stream and count size, CRC and compressed size; ending the
 * entry patches those three fields back into the header, and finish writes the central directory
 * and end record, then commits the file. Calls go create, then start_entry and its writes for each
 * entry, then finish. The archive has no ZIP64 records, so every size, offset and the entry count
 * are held to the 32- and 16-bit fields, and the first failure in the archive's own writing is
 * kept and repeated by every later call.
 */
#include "core/zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/os_error.h"

namespace quorvex {
namespace {

// Largest value a 32-bit size or offset field holds; anything past it cannot be recorded without
// ZIP64.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// The end record counts entries in 16 bits.
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::size_t kBlock = 64 * 1024;
constexpr int kDeflateLevel = 6;
constexpr std::uint16_t kVersionNeeded = 20;                // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;     // Unix, 2.0
// With version made by naming Unix, readers take the upper half of the external attributes as
// st_mode: a regular file with mode 0644.
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;  // st_mode in the upper half
// General purpose bit 11: the name is UTF-8. Names that are pure ASCII leave it clear.
constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint16_t kDeflate = 8;

// ZIP fields are little-endian: 0x0403 goes out as 03 04.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What the central directory needs of an entry, kept because finish writes the directory after all
// the entries' data.
struct EntryRecord {
  std::string name;
  std::uint16_t flags = 0;
  DosDateTime stamp{};
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;
};

}  // namespace

DosDateTime dos_date_time(std::time_t moment) {
  std::tm utc{};
  if (!::gmtime_r(&moment, &utc) || utc.tm_year + 1900 < 1980 || utc.tm_year + 1900 > 2107) {
    // The DOS date holds years 1980 to 2107 in 7 bits; outside them, or when gmtime_r fails, the
    // stamp is month 1, day 1 of the first year at midnight.
    return {static_cast<std::uint16_t>((1 << 5) | 1), 0};
  }
  const auto date = ((utc.tm_year + 1900 - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday;
  // Seconds are kept in 2-second steps: 13:45:31 becomes (13 << 11) | (45 << 5) | 15.
  const auto time = (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2);
  return {static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time)};
}

struct ZipWriter::State {
  explicit State(AtomicFile archive) : file(std::move(archive)), out(kBlock) {}
  ~State() {
    // Ends a stream still open when the writer dies mid-entry, whether after a failure or without
    // finish.
    if (deflating) deflateEnd(&stream);
  }

  std::optional<AtomicFile> file;
  // Bytes written so far, which is where the next header or the directory begins.
  std::uint64_t offset = 0;
  std::vector<EntryRecord> entries;
  bool open_entry = false;
  bool deflating = false;
  bool finished = false;
  std::optional<std::string> failure;
  z_stream stream{};
  // Holds one batch of compressor output before it is written.
  std::vector<unsigned char> out;

  // The first failure ends the archive: its temporary file goes at once, so nothing partial is
  // ever left behind, and every later call repeats the same text.
  Failure fail_with(std::string text) {
    failure = std::move(text);
    file.reset();
    return fail(*failure);
  }

  Status emit(std::string_view bytes) {
    if (const int error = write_all(file->fd(), bytes)) return fail_with(os_error(error));
    // The offset moves only after a complete write, so header offsets match the file.
    offset += bytes.size();
    return {};
  }

  Status usable() const {
    if (failure) return fail(*failure);
    if (finished) return fail("The archive is already finished");
    return {};
  }

  // Runs the compressor over its pending input and writes what it produces.
  Status pump(int flush) {
    EntryRecord& entry = entries.back();
    for (;;) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      // The compressed size is checked before the batch is written, so an entry past the limit
      // never reaches the file.
      const int rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) return fail_with("Compression failed");
      const std::size_t produced = out.size() - stream.avail_out;
      entry.compressed += produced;
      if (entry.compressed > kMax32) return fail_with(std::string(kZipLargeFileText));
      if (auto written = emit({reinterpret_cast<const char*>(out.data()), produced}); !written)
        return written;
      // With Z_FINISH the loop runs until the stream ends; otherwise a batch that did not fill the
      // buffer means deflate has taken all its input.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : stream.avail_out != 0) return {};
    }
  }

  Status append(std::string_view bytes) {
    EntryRecord& entry = entries.back();
    // The size is checked before it grows: an entry holding kMax32 - 10 bytes refuses any piece
    // longer than 10.
    if (entry.size + bytes.size() > kMax32) return fail_with(std::string(kZipLargeFileText));
    entry.size += bytes.size();
    entry.crc = static_cast<std::uint32_t>(
        crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    // deflate only reads its input, but z_stream takes it through a non-const pointer.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    return pump(Z_NO_FLUSH);
  }

  // Finishes the compressed data and writes the sizes and checksum into the entry's header,
  // which was written before they were known.
  Status end_entry() {
    // Does nothing with no entry open, so start_entry and finish can call it every time.
    if (!open_entry) return {};
    open_entry = false;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    if (auto finished_data = pump(Z_FINISH); !finished_data) return finished_data;
    deflateEnd(&stream);
    deflating = false;
    const EntryRecord& entry = entries.back();
    std::string sizes;
    put32(sizes, entry.crc);
    put32(sizes, static_cast<std::uint32_t>(entry.compressed));
    put32(sizes, static_cast<std::uint32_t>(entry.size));
    // The CRC begins 14 bytes into the local header, after signature 4, version 2, flags 2, method
    // 2, time 2 and date 2.
    const off_t at = static_cast<off_t>(entry.header_offset + 14);
    for (std::size_t done = 0; done < sizes.size();) {
      // pwrite leaves the file position alone, so the next emit still appends at the end.
      const ssize_t n = ::pwrite(file->fd(), sizes.data() + done, sizes.size() - done,
                                 at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_with(os_error(errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::string& path) {
  auto file = AtomicFile::create(path);
  if (!file) return file.failure();
  return std::unique_ptr<ZipWriter>(
      new ZipWriter(std::make_unique<State>(std::move(file).value())));
}

Status ZipWriter::start_entry(std::string_view name) {
  State& s = *state_;
  if (auto usable = s.usable(); !usable) return usable;
  // Starting an entry ends the previous one, writing its sizes.
  if (auto ended = s.end_entry(); !ended) return ended;
  // The name's length has to fit the 16-bit field.
  if (name.empty() || name.size() > 0xFFFF) return s.fail_with("Invalid entry name");
  if (s.entries.size() >= kMaxEntries) return s.fail_with("Too many entries for a ZIP archive");
  // The header offset goes into a 32-bit directory field, so it must fit before the entry begins.
  if (s.offset > kMax32) return s.fail_with(std::string(kZipLargeFileText));

  EntryRecord entry;
  entry.name = std::string(name);
  entry.flags = has_non_ascii(name) ? kUtf8Names : 0;
  entry.stamp = dos_date_time(std::time(nullptr));
  entry.header_offset = s.offset;
  s.stream = z_stream{};
  // Negative window bits give raw Deflate with no zlib header or trailer, which is what a ZIP
  // entry holds.
  if (deflateInit2(&s.stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return s.fail_with("Compression could not start");
  }
  s.deflating = true;

  std::string header;
  put32(header, 0x04034b50);
  put16(header, kVersionNeeded);
  put16(header, entry.flags);
  put16(header, kDeflate);
  put16(header, entry.stamp.time);
  put16(header, entry.stamp.date);
  put32(header, 0);  // checksum and sizes: written when the entry ends
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(entry.name.size()));
  put16(header, 0);
  header += entry.name;
  // The record goes in before its header is written, so pump and append, which use entries.back(),
  // act on this entry.
  s.entries.push_back(std::move(entry));
  s.open_entry = true;
  return s.emit(header);
}

Status ZipWriter::write(std::string_view bytes) {
  State& s = *state_;
  if (auto usable = s.usable(); !usable) return usable;
  // This refusal does not go through fail_with, so the archive stays usable.
  if (!s.open_entry) return fail("No entry has been started");
  // The compressor counts its input in 32 bits; feed it in pieces it can count.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kPiece);
    if (auto appended = s.append(piece); !appended) return appended;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

std::optional<ZipWriter::CopyFailure> ZipWriter::copy_from(int fd) {
  State& s = *state_;
  // Failures of the archive's own writing carry false; only a failed read of `fd` carries true,
  // and that one leaves the archive usable.
  auto writing_failure = [](const Status& status) { return CopyFailure{false, status.error()}; };
  if (auto usable = s.usable(); !usable) return writing_failure(usable);
  if (!s.open_entry) return CopyFailure{false, "No entry has been started"};
  // A file that cannot fit is refused before hours of compressing end in the same refusal.
  struct stat info;
  // Only a regular file has a size to check; for a pipe, or when fstat fails, append catches the
  // limit while copying.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      s.entries.back().size + static_cast<std::uint64_t>(info.st_size) > kMax32) {
    return writing_failure(s.fail_with(std::string(kZipLargeFileText)));
  }
  std::vector<char> block(kBlock);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    // End of input ends the copy but not the entry, which stays open for more writes.
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR) continue;
      return CopyFailure{true, os_error(errno)};
    }
    if (auto appended = s.append({block.data(), static_cast<std::size_t>(got)}); !appended)
      return writing_failure(appended);
  }
}

Status ZipWriter::finish() {
  State& s = *state_;
  if (auto usable = s.usable(); !usable) return usable;
  if (auto ended = s.end_entry(); !ended) return ended;

  // The directory begins where the last entry's data ends.
  const std::uint64_t directory_offset = s.offset;
  std::string directory;
  for (const EntryRecord& entry : s.entries) {
    put32(directory, 0x02014b50);
    put16(directory, kVersionMadeBy);
    put16(directory, kVersionNeeded);
    put16(directory, entry.flags);
    put16(directory, kDeflate);
    put16(directory, entry.stamp.time);
    put16(directory, entry.stamp.date);
    put32(directory, entry.crc);
    put32(directory, static_cast<std::uint32_t>(entry.compressed));
    put32(directory, static_cast<std::uint32_t>(entry.size));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, kRegularFile0644);
    put32(directory, static_cast<std::uint32_t>(entry.header_offset));
    directory += entry.name;
  }
  if (directory_offset > kMax32 || directory.size() > kMax32)
    return s.fail_with(std::string(kZipLargeFileText));
  // No more than 0xFFFF entries can exist, since start_entry refuses more, so the cast keeps every
  // count.
  const auto count = static_cast<std::uint16_t>(s.entries.size());
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk of the directory
  // Entries on this disk, then entries in all; with one disk, both are the same.
  put16(end, count);
  put16(end, count);
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);  // comment
  // Directory and end record go out together.
  if (auto written = s.emit(directory + end); !written) return written;
  if (auto committed = s.file->commit(); !committed) return s.fail_with(committed.error());
  s.file.reset();
  // From here usable refuses every further call.
  s.finished = true;
  return {};
}

}  // namespace quorvex
