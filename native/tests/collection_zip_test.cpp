// The folder ZIP: real files in a private tree, read back with Python's zipfile and `unzip -t`.

#include "commands/collection_zip.h"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <thread>

#include "commands/command_table.h"
#include "host_fake_app.h"
#include "temp_tree.h"
#include "zip_readers.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::entries_of;
using testing::exists;
using testing::read_all;
using testing::TempTree;

// Name and contents of one archive entry, as read back by Python's zipfile.
struct ReadEntry {
  std::string name;
  std::string data;
};

std::vector<ReadEntry> read_back(const std::string& archive) {
  std::vector<ReadEntry> entries;
  for (const auto& entry : testing::python_zip_entries(archive))
    entries.push_back({entry["name"], entry["data"]});
  return entries;
}

// Positions are 1-based over all inputs. Trace: 1 first, 2 missing (skipped), 3 second, 4 colon
// name, 5 a folder (skipped), 6 first again (kept under a new number), 7 a FIFO (skipped), 8
// unreadable (root only), 9 relative (skipped).
TEST(CollectionZip, NumbersEntriesByInputPositionAndListsWhatItLeftOut) {
  TempTree tree;
  const std::string first = tree.write("a/x.mp4", "first clip");
  const std::string second = tree.write("b/x.mp4", std::string(200000, 'v'));
  const std::string colon = tree.write("c/a:b.mp4", "stream");
  // Mode 0000, so only root can read it.
  const std::string unreadable = tree.write("c/locked.mp4", "secret", 0000);
  const std::string fifo = tree.path("c/pipe.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<std::string> inputs = {
      first,      tree.path("gone.mp4"), second, colon, tree.path("a"), first, fifo,
      unreadable, "relative/x.mp4"};
  const std::string archive = tree.path("out/Friday-lectures.zip");
  std::filesystem::create_directories(tree.path("out"));

  const std::time_t before = std::time(nullptr);
  auto written = export_collection_zip(archive, inputs);
  ASSERT_TRUE(written.ok()) << written.error();

  // The skipped list keeps the input order.
  std::vector<std::string> skipped = {tree.path("gone.mp4"), tree.path("a"), fifo};
  // Root reads a file without read permission, so there it is added.
  const bool root = ::geteuid() == 0;
  if (!root) skipped.push_back(unreadable);
  skipped.push_back("relative/x.mp4");
  EXPECT_EQ(to_json(written.value()).dump(),
            json({{"outputPath", archive}, {"added", root ? 5 : 4}, {"skipped", skipped}}).dump());

  const auto entries = testing::python_zip_entries(archive);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry["name"]);
  std::vector<std::string> expected_names = {"Media/0001-x.mp4", "Media/0003-x.mp4",
                                             "Media/0004-a_b.mp4", "Media/0006-x.mp4"};
  if (root) expected_names.push_back("Media/0008-locked.mp4");
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(entries[0]["data"], "first clip");
  EXPECT_EQ(entries[1]["data"], std::string(200000, 'v'));
  // Entry 3 is position 6, the repeated first file, stored again with the same data.
  EXPECT_EQ(entries[3]["data"], "first clip");

  // Deflate, made by Unix with mode 0644, stamped with the UTC time of the export.
  std::tm utc{};
  ::gmtime_r(&before, &utc);
  for (const auto& entry : entries) {
    // Method 8 is deflate and system 3 is Unix. The regular-file mode 0100644 sits in the high 16
    // bits. There is no extra field.
    EXPECT_EQ(entry["compress_type"], 8);
    EXPECT_EQ(entry["create_system"], 3);
    EXPECT_EQ(entry["external_attr"], 0100644u << 16);
    EXPECT_EQ(entry["extra"], "");
    // Year and month are compared with the UTC clock read just before the export began.
    EXPECT_EQ(entry["date_time"][0], utc.tm_year + 1900);
    EXPECT_EQ(entry["date_time"][1], utc.tm_mon + 1);
  }
  EXPECT_EQ(testing::unzip_test(archive).status, 0);
  // Only the finished archive is left in the folder, with no temporary file.
  EXPECT_EQ(entries_of(tree.path("out")), std::vector<std::string>{"Friday-lectures.zip"});
}

TEST(CollectionZip, NamesEntries) {
  struct Row {
    std::size_t position;
    const char* path;
    const char* name;
  };
  // Positions are padded to four digits, and wider numbers are kept whole. ':' and '\' become '_',
  // while other marks stay. An empty name, "..", and invalid UTF-8 fall back to "media-file".
  // Accented UTF-8 is kept.
  const Row rows[] = {
      {1, "/videos/talk.mp4", "Media/0001-talk.mp4"},
      {3, "/music/clip.m4a", "Media/0003-clip.m4a"},
      {12345, "/x.mp3", "Media/12345-x.mp3"},
      {2, "/videos/a:b\\c.mp4", "Media/0002-a_b_c.mp4"},
      {4, "/videos/what?<>|*.mkv", "Media/0004-what?<>|*.mkv"},
      {5, "/videos/", "Media/0005-media-file"},
      {6, "/", "Media/0006-media-file"},
      {7, "/videos/..", "Media/0007-media-file"},
      {8, "/videos/\xff\xfe.mp4", "Media/0008-media-file"},
      {9, "/vidéos/été.mp4", "Media/0009-été.mp4"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(collection_entry_name(row.position, row.path), row.name) << row.path;
}

TEST(CollectionZip, AnExportOfNothingFoundIsAnEmptyArchive) {
  TempTree tree;
  const std::string archive = tree.path("empty.zip");
  auto written = export_collection_zip(archive, {tree.path("missing.mp4")});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value().added, 0u);
  EXPECT_EQ(written.value().skipped, std::vector<std::string>{tree.path("missing.mp4")});
  EXPECT_TRUE(testing::python_zip_entries(archive).empty());
  // 22 bytes is the size of a bare end-of-central-directory record.
  EXPECT_EQ(read_all(archive).size(), 22u);  // the end record alone
}

TEST(CollectionZip, RefusesOutputsItCannotCreateAndTouchesNothing) {
  TempTree tree;
  const std::string source = tree.write("clip.mp4", "x");
  const std::string locked = tree.path("locked");
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  struct Row {
    std::string path;
    std::string failure;
  };
  // A whitespace-only path counts as empty. A leading space is not trimmed, so that path is
  // refused as not absolute.
  std::vector<Row> rows = {
      {"  ", "Output path is empty"},
      {"", "Output path is empty"},
      {tree.path("missing/out.zip"),
       "Failed to create ZIP: No such file or directory (os error 2)"},
      {" /tmp/out.zip", "Failed to create ZIP: Path is not absolute:  /tmp/out.zip"},
  };
  if (::geteuid() != 0)
    rows.push_back({locked + "/out.zip", "Failed to create ZIP: Permission denied (os error 13)"});
  for (const Row& row : rows) {
    auto written = export_collection_zip(row.path, {source});
    ASSERT_FALSE(written.ok()) << row.path;
    EXPECT_EQ(written.error(), row.failure);
  }
  // After every refusal the tree still holds only what the test made.
  EXPECT_EQ(entries_of(tree.root()), (std::vector<std::string>{"clip.mp4", "locked"}));
  EXPECT_EQ(entries_of(locked), std::vector<std::string>{});
}

TEST(CollectionZip, AWriteFailureKeepsTheOldArchive) {
  TempTree tree;
  const std::string archive = tree.write("out.zip", "old");
  // 400 KiB of pseudo-random bytes, which deflate cannot shrink below the 128 KiB file-size limit.
  std::string noise(400 * 1024, '\0');
  unsigned state = 1;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  const std::string source = tree.write("big.mp4", noise);

  Result<CollectionExportResult> written = fail("not run");
  {
    testing::FileSizeLimit full_disk(128 * 1024);
    written = export_collection_zip(archive, {source});
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Could not write ZIP: File too large (os error 27)");
  // The old archive is unchanged, and no temporary file remains beside it.
  EXPECT_EQ(read_all(archive), "old");
  EXPECT_EQ(entries_of(tree.root()), (std::vector<std::string>{"big.mp4", "out.zip"}));
}

TEST(CollectionZip, RefusesAFileOfFourGibibytesBeforeReadingIt) {
  TempTree tree;
  const std::string huge = tree.write("huge.mkv", "");
  // Exactly 4 GiB, refused before any byte is read, and no output file is created.
  ASSERT_EQ(::truncate(huge.c_str(), 4LL << 30), 0);  // sparse: no disk space used
  auto written = export_collection_zip(tree.path("out.zip"), {huge});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Could not write ZIP: Large file option has not been set");
  EXPECT_FALSE(exists(tree.path("out.zip")));
}

TEST(CollectionZip, FilesThatVanishMeanwhileAreSkippedAndTheArchiveStaysWhole) {
  TempTree tree;
  std::vector<std::string> inputs;
  // 300 files of 20000 bytes, each filled with the letter picked by its index mod 26.
  for (int i = 0; i < 300; ++i)
    inputs.push_back(
        tree.write("media/" + std::to_string(i) + ".mp4", std::string(20000, 'a' + i % 26)));
  std::atomic<bool> done{false};
  // Deletes the even-index files from the last one backwards while the export runs, and stops once
  // the export returns.
  std::thread remover([&] {
    for (std::size_t i = inputs.size(); i-- > 0 && !done;) {
      if (i % 2 == 0) ::unlink(inputs[i].c_str());
      std::this_thread::yield();
    }
  });
  auto written = export_collection_zip(tree.path("out.zip"), inputs);
  done = true;
  remover.join();
  ASSERT_TRUE(written.ok()) << written.error();
  const auto& result = written.value();
  // Every input is either added or skipped, and each skipped path really is gone.
  EXPECT_EQ(result.added + result.skipped.size(), inputs.size());
  for (const std::string& path : result.skipped) EXPECT_FALSE(exists(path)) << path;
  const auto entries = read_back(tree.path("out.zip"));
  ASSERT_EQ(entries.size(), result.added);
  for (const ReadEntry& entry : entries) {
    // The four digits after "Media/" give the position. Position n is input n - 1, so both its
    // name and its letter can be checked.
    const int number = std::stoi(entry.name.substr(6, 4));
    EXPECT_EQ(entry.name,
              "Media/" + fmt::format("{:04}", number) + "-" + std::to_string(number - 1) + ".mp4");
    EXPECT_EQ(entry.data, std::string(20000, 'a' + (number - 1) % 26));
  }
}

TEST(CollectionZip, RunsOnAWorkerWithThePathAsGiven) {
  TempTree tree;
  testing::HostFakeApp app;
  const std::string source = tree.write("clip.mp4", "clip");
  auto call = [&](json args) { return testing::call_task(app, "export_collection_zip", args); };
  // Trailing spaces are part of the path the command uses.
  const std::string archive = tree.path("folder export.zip  ");
  auto answer = call({{"outputPath", archive}, {"files", {source, source}}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().dump(),
            json({{"outputPath", archive}, {"added", 2}, {"skipped", json::array()}}).dump());
  EXPECT_EQ(read_back(archive).size(), 2u);
  // A number in files fails argument parsing with a type error before any work is done.
  const std::string refusal = call({{"outputPath", archive}, {"files", {1}}}).error();
  EXPECT_EQ(
      refusal.rfind("invalid args `files` for command `export_collection_zip`: invalid type", 0),
      0u)
      << refusal;
}

}  // namespace
}  // namespace quorvex
