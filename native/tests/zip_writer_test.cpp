/*
 * Exercises ZipWriter through its call order: create, then start_entry followed by write or
 * copy_from for each entry, then finish. The archives are checked byte by byte against the ZIP
 * layout and read back by Python, unzip and libzip. The failure tests show what the writer
 * guarantees. The destination keeps its old content until finish succeeds, and no stray file is
 * left in the folder. A writing failure sticks to later calls, while a reading failure does not.
 * Separate rows pin down how dos_date_time packs and clamps moments.
 */
#include "core/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <ctime>
#include <random>
#include <string>

#include "core/unique_fd.h"
#include "temp_tree.h"
#include "zip_readers.h"

namespace quorvex {
namespace {

using json = nlohmann::json;
using testing::entries_of;
using testing::exists;
using testing::read_all;
using testing::TempTree;

// Little-endian, as ZIP stores numbers: the bytes 'P' 0x50 and 'K' 0x4b give 0x4b50. The caller
// keeps at + 1 inside bytes.
std::uint32_t u16_at(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}
// Two 16-bit halves, the lower one first, so "PK\x03\x04" reads as 0x04034b50.
std::uint32_t u32_at(const std::string& bytes, size_t at) {
  return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16;
}

// Undoes a raw Deflate stream, as ZIP entries hold it. One Z_FINISH call must produce exactly size
// bytes, so the caller passes the known uncompressed length.
std::string inflate_raw(std::string_view compressed, size_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select a stream with no zlib header or trailer.
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// Bytes that Deflate cannot shrink, so sizes on disk are predictable.
std::string noise(size_t size) {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Follows the writer's required order and returns the first failing Status, so a failure in any
// step skips everything after it.
Status write_archive(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  auto writer = ZipWriter::create(path);
  if (!writer) return writer.failure();
  for (const auto& [name, data] : entries) {
    if (auto started = writer.value()->start_entry(name); !started) return started;
    if (auto written = writer.value()->write(data); !written) return written;
  }
  return writer.value()->finish();
}

TEST(ZipWriter, LaysOutHeadersAsPromised) {
  TempTree tree;
  const std::string archive = tree.path("out.zip");
  const std::string text(3000, 'q');
  ASSERT_TRUE(write_archive(archive, {{"dir/a.txt", text}, {"empty", ""}}).ok());
  const std::string bytes = read_all(archive);

  // The first local header: Deflate, no flags, sizes and checksum filled in afterwards.
  ASSERT_EQ(u32_at(bytes, 0), 0x04034b50u);
  // Offset 4 holds the version needed to extract (20), offset 6 the flags, and offset 8 the method
  // (8, Deflate). Zero flags means no data descriptor, so sizes sit in the header, and no UTF-8
  // bit for this ASCII name.
  EXPECT_EQ(u16_at(bytes, 4), 20u);
  EXPECT_EQ(u16_at(bytes, 6), 0u);
  EXPECT_EQ(u16_at(bytes, 8), 8u);
  // CRC is at offset 14, the compressed size at 18 and the uncompressed size at 22. The name
  // length is at 26 and the extra length at 28; the name starts at 30, so data starts at 30 + 9 =
  // 39.
  const std::uint32_t crc = u32_at(bytes, 14);
  const std::uint32_t compressed = u32_at(bytes, 18);
  EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  EXPECT_EQ(u32_at(bytes, 22), text.size());
  EXPECT_EQ(u16_at(bytes, 26), 9u);
  EXPECT_EQ(u16_at(bytes, 28), 0u);
  EXPECT_EQ(bytes.substr(30, 9), "dir/a.txt");
  // 3000 repeats of one byte deflate to well under 100 bytes, which shows the data was compressed.
  EXPECT_LT(compressed, 100u);
  EXPECT_EQ(inflate_raw(std::string_view(bytes).substr(39, compressed), text.size()), text);

  // The end record points at a central directory of two Unix-made 0644 files.
  const size_t end = bytes.size() - 22;
  // The comment length at end + 20 is zero, so the end record is exactly the last 22 bytes. It
  // gives the entry count at +8, the directory size at +12 and the directory offset at +16.
  ASSERT_EQ(u32_at(bytes, end), 0x06054b50u);
  EXPECT_EQ(u16_at(bytes, end + 8), 2u);
  EXPECT_EQ(u16_at(bytes, end + 20), 0u);
  size_t at = u32_at(bytes, end + 16);
  // The central directory must end exactly where the end record begins.
  EXPECT_EQ(at + u32_at(bytes, end + 12), end);
  // The second local header follows straight after the first's 39 bytes and its data, which proves
  // no data descriptor lies between them.
  for (const std::uint32_t header_offset : {0u, 39u + compressed}) {
    ASSERT_EQ(u32_at(bytes, at), 0x02014b50u);
    // 0x0314: high byte 3 means made on Unix, low byte 0x14 means version 2.0.
    EXPECT_EQ(u16_at(bytes, at + 4), 0x0314u);
    // The high 16 bits of the external attributes carry the Unix mode, a regular file with
    // permissions 0644.
    EXPECT_EQ(u32_at(bytes, at + 38), 0100644u << 16);
    EXPECT_EQ(u32_at(bytes, at + 42), header_offset);
    EXPECT_EQ(u16_at(bytes, at + 30) + u16_at(bytes, at + 32), 0u);
    // A central header is 46 fixed bytes plus its name, since its extra and comment fields are
    // empty.
    at += 46 + u16_at(bytes, at + 28);
  }
}

TEST(ZipWriter, IsReadBackByPythonUnzipAndLibzip) {
  TempTree tree;
  const std::string archive = tree.path("out.zip");
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"Quorvex-diagnostics/settings.json", "{\n  \"theme\": \"dark\"\n}"},
      {"Media/0001-caf\xC3\xA9.mp4", noise(200000)},
      {"empty.txt", ""},
  };
  ASSERT_TRUE(write_archive(archive, entries).ok());

  const json python = testing::python_zip_entries(archive);
  ASSERT_EQ(python.size(), 3u);
  EXPECT_EQ(python[0]["data"], entries[0].second);
  EXPECT_EQ(python[1]["name"], "Media/0001-caf\xC3\xA9.mp4");
  // Bit 11 marks the name as UTF-8, needed here because of the é.
  EXPECT_EQ(python[1]["flag_bits"], 0x800);
  for (const json& entry : python) {
    EXPECT_EQ(entry["compress_type"], 8);
    // create_system 3 is Unix, matching the central header's made-by byte.
    EXPECT_EQ(entry["create_system"], 3);
    EXPECT_EQ(entry["external_attr"], 0100644u << 16);
    EXPECT_EQ(entry["extra"], "");
    EXPECT_EQ(entry["comment"], "");
  }

  auto tested = testing::unzip_test(archive);
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

  auto read = testing::libzip_entries(archive);
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, entries[i].first);
    EXPECT_EQ(read[i].data, entries[i].second);
  }
}

// Kiritimati is UTC+14, so a stamp taken from its local clock would differ from the UTC one.
TEST(ZipWriter, StampsEntriesWithUtcTimeWhateverTheTimeZone) {
  TempTree tree;
  const std::string archive = tree.path("out.zip");
  std::time_t before, after;
  {
    // Fourteen hours east of UTC: local and UTC hours never agree.
    testing::ScopedEnv zone("TZ", "Pacific/Kiritimati");
    ::tzset();
    before = std::time(nullptr);
    // before and after bracket the write, and the loop below accepts the stamp of any second
    // between them.
    ASSERT_TRUE(write_archive(archive, {{"a", "b"}}).ok());
    after = std::time(nullptr);
  }
  ::tzset();

  const std::string bytes = read_all(archive);
  // The local header's DOS time is at offset 10 and its date at 12.
  const std::uint16_t time = u16_at(bytes, 10);
  const std::uint16_t date = u16_at(bytes, 12);
  bool matches = false;
  for (std::time_t moment = before; moment <= after; ++moment) {
    const DosDateTime expected = dos_date_time(moment);
    matches = matches || (expected.date == date && expected.time == time);
  }
  EXPECT_TRUE(matches);
  const json python = testing::python_zip_entries(archive);
  ASSERT_EQ(python.size(), 1u);
  // Date bits 9–15 hold years since 1980, bits 5–8 the month and bits 0–4 the day. Time bits 11–15
  // hold the hour, bits 5–10 the minute and bits 0–4 half the seconds.
  EXPECT_EQ(python[0]["date_time"], json::array({1980 + (date >> 9), (date >> 5) & 15, date & 31,
                                                 time >> 11, (time >> 5) & 63, (time & 31) * 2}));
}

TEST(ZipWriter, DosTimesRoundOddSecondsDownAndClampToTheFieldsRange) {
  struct Row {
    std::time_t moment;
    unsigned year, month, day, hour, minute, second;
  };
  const Row rows[] = {
      {1767171907, 2025, 12, 31, 9, 5, 6},     // 09:05:07 keeps the even second below
      {315532800, 1980, 1, 1, 0, 0, 0},        // the first moment the fields hold
      {315532799, 1980, 1, 1, 0, 0, 0},        // 1979 cannot be written
      {4354819199, 2107, 12, 31, 23, 59, 58},  // the last one
      {4354819200, 1980, 1, 1, 0, 0, 0},       // 2108 cannot be written
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.moment);
    const DosDateTime dos = dos_date_time(row.moment);
    EXPECT_EQ(dos.date >> 9, row.year - 1980);
    EXPECT_EQ((dos.date >> 5) & 15, row.month);
    EXPECT_EQ(dos.date & 31, row.day);
    EXPECT_EQ(dos.time >> 11, row.hour);
    EXPECT_EQ((dos.time >> 5) & 63, row.minute);
    // The field holds seconds halved: 7 s stores 3 and reads back as 6.
    EXPECT_EQ((dos.time & 31) * 2, row.second);
  }
}

// With no entries only the end record remains: its signature followed by 18 zero bytes for counts,
// size, offset and comment length.
TEST(ZipWriter, AnEmptyArchiveIsTheTwentyTwoByteEndRecord) {
  TempTree tree;
  const std::string archive = tree.path("empty.zip");
  ASSERT_TRUE(write_archive(archive, {}).ok());
  EXPECT_EQ(read_all(archive), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(testing::python_zip_entries(archive), json::array());
  EXPECT_TRUE(testing::libzip_entries(archive).empty());
}

TEST(ZipWriter, ReplacesAnExistingFileWhole) {
  TempTree tree;
  // The existing 0600 file must come out as an empty archive of 22 bytes that keeps mode 0600,
  // with no temporary file left beside it.
  const std::string archive = tree.write("out.zip", std::string(100000, 'x'), 0600);
  ASSERT_TRUE(write_archive(archive, {}).ok());
  EXPECT_EQ(read_all(archive).size(), 22u);
  struct stat info;
  ASSERT_EQ(::stat(archive.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"out.zip"});
}

TEST(ZipWriter, RefusesAFileOfFourGibibytesBeforeWritingIt) {
  TempTree tree;
  const std::string big = tree.path("big.bin");
  {
    UniqueFd file(::open(big.c_str(), O_WRONLY | O_CREAT, 0644));
    // 1 << 32 is 4294967296 bytes, one more than a 32-bit size field can hold.
    ASSERT_EQ(::ftruncate(file.get(), off_t{1} << 32), 0);  // sparse: takes no disk space
  }
  const std::string archive = tree.write("out.zip", "old");
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value()->start_entry("Media/0001-big.bin").ok());
  UniqueFd source(::open(big.c_str(), O_RDONLY));
  auto failure = writer.value()->copy_from(source.get());
  ASSERT_TRUE(failure);
  // reading false puts the blame on the writing side. finish then repeats the same error and
  // leaves the old "old" content in place.
  EXPECT_FALSE(failure->reading);
  EXPECT_EQ(failure->text, "Large file option has not been set");
  EXPECT_EQ(writer.value()->finish().error(), "Large file option has not been set");
  EXPECT_EQ(read_all(archive), "old");
  EXPECT_EQ(entries_of(tree.root()), (std::vector<std::string>{"big.bin", "out.zip"}));
}

TEST(ZipWriter, StreamsAFileAndTellsReadingFromWritingFailures) {
  TempTree tree;
  const std::string source = tree.write("clip.mp4", std::string(200000, 'c'));
  const std::string archive = tree.path("out.zip");
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer.value()->start_entry("clip.mp4").ok());
  {
    UniqueFd file(::open(source.c_str(), O_RDONLY));
    // An empty optional means the whole file was copied.
    EXPECT_FALSE(writer.value()->copy_from(file.get()));
  }
  ASSERT_TRUE(writer.value()->start_entry("folder").ok());
  UniqueFd folder(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
  // Reading a directory descriptor fails with EISDIR (21) and is reported with reading true.
  auto failure = writer.value()->copy_from(folder.get());
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->reading);
  EXPECT_EQ(failure->text, "Is a directory (os error 21)");
  // A reading failure is the source's fault; the archive itself can still be finished.
  ASSERT_TRUE(writer.value()->finish().ok());
  auto read = testing::libzip_entries(archive);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].data, read_all(source));
}

TEST(ZipWriter, AFullDiskLeavesNoPartialArchive) {
  TempTree tree;
  const std::string archive = tree.write("out.zip", "old");
  auto writer = ZipWriter::create(archive);
  ASSERT_TRUE(writer.ok());
  Status started, written;
  {
    // 400000 noise bytes cannot deflate below the 64 KiB limit, so the write fails with EFBIG
    // (27).
    testing::FileSizeLimit full_disk(64 * 1024);
    started = writer.value()->start_entry("noise");
    written = writer.value()->write(noise(400000));
  }

  EXPECT_TRUE(started.ok());
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  // The failure sticks: the next call returns the same error without writing.
  EXPECT_EQ(writer.value()->start_entry("next").error(), "File too large (os error 27)");
  EXPECT_EQ(read_all(archive), "old");
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"out.zip"});
}

TEST(ZipWriter, ADroppedWriterLeavesNothingBehind) {
  TempTree tree;
  {
    auto writer = ZipWriter::create(tree.path("out.zip"));
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.value()->start_entry("a").ok());
    ASSERT_TRUE(writer.value()->write("b").ok());
  }
  // Dropping the writer without finish removes its output, so the folder is empty.
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{});
  EXPECT_FALSE(exists(tree.path("out.zip")));
  // A missing parent folder makes create itself fail with ENOENT.
  EXPECT_EQ(ZipWriter::create(tree.path("missing/out.zip")).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvex
