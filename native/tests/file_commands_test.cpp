#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/file_io.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using testing::entries_of;
using testing::exists;
using testing::read_all;
using testing::TempTree;

TEST(FileCommands, WriteThenReadKeepsTextByteForByte) {
  TempTree tree;
  const std::vector<std::string> texts = {
      "",
      "plain",
      "\xEF\xBB\xBF"
      "with a byte-order mark",
      "windows\r\nline ends\r\n",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x8E\xAC",
  };
  for (const std::string& text : texts) {
    const std::string file = tree.path("a/b/c/state.json");
    ASSERT_TRUE(write_text_file(file, text).ok()) << text;
    auto read = read_text_file(file);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), text);
  }
  // Only the file itself is left behind, no temporary files.
  EXPECT_EQ(entries_of(tree.path("a/b/c")), std::vector<std::string>{"state.json"});
}

TEST(FileCommands, VersionedWritesApplyChangesOnlyToTheVersionTheFileHolds) {
  TempTree tree;
  const std::string file = tree.path("state/history.json");
  const auto change = [](std::string base, std::uint64_t from, std::uint64_t to) {
    return std::optional<TextPatch>(TextPatch{std::move(base), from, to});
  };
  ASSERT_TRUE(write_text_file_versioned(file, "[\"a\", \"\xC3\xA9\"]", "v1", {}).ok());
  ASSERT_TRUE(write_text_file_versioned(file, "\"b\"", "v2", change("v1", 1, 4)).ok());
  EXPECT_EQ(read_all(file), "[\"b\", \"\xC3\xA9\"]");

  // Each refusal leaves the file as it was; the first three name a base that is not current.
  const std::string before = read_all(file);
  EXPECT_FALSE(write_text_file_versioned(file, "x", "v3", change("v1", 0, 1)).ok());
  EXPECT_FALSE(write_text_file_versioned(file, "x", std::nullopt, change("v2", 0, 1)).ok());
  EXPECT_FALSE(write_text_file_versioned(file, "x", "v3", change("v2", 2, 1)).ok());
  EXPECT_FALSE(write_text_file_versioned(file, "x", "v3", change("v2", 0, 99)).ok());
  // Inside the two bytes of "é".
  EXPECT_FALSE(write_text_file_versioned(file, "x", "v3", change("v2", 8, 8)).ok());
  EXPECT_EQ(read_all(file), before);
  // A refused change forgets nothing: the version is still current.
  ASSERT_TRUE(write_text_file_versioned(file, "]", "v3", change("v2", 10, 11)).ok());
  EXPECT_EQ(read_all(file), "[\"b\", \"\xC3\xA9\"]");

  // Once another program writes the file, a change of the old version is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(write_text_file(file, "[\"theirs\"]").ok());
  EXPECT_FALSE(write_text_file_versioned(file, "x", "v4", change("v3", 0, 1)).ok());
  EXPECT_EQ(read_all(file), "[\"theirs\"]");
}

TEST(FileCommands, AVersionedReadIsTheBaseOfTheNextChange) {
  TempTree tree;
  const std::string file = tree.path("history.json");
  ASSERT_TRUE(write_text_file(file, "[1, 2]").ok());
  auto read = read_text_file_versioned(file, std::string("r1"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "[1, 2]");
  ASSERT_TRUE(write_text_file_versioned(file, "3", "v2", TextPatch{"r1", 4, 5}).ok());
  EXPECT_EQ(read_all(file), "[1, 3]");

  // A plain read keeps nothing: the kept version stays the written one.
  ASSERT_TRUE(read_text_file_versioned(file, std::nullopt).ok());
  EXPECT_TRUE(write_text_file_versioned(file, "4", "v3", TextPatch{"v2", 4, 5}).ok());
  EXPECT_EQ(read_all(file), "[1, 4]");
  // A failed read forgets what was kept of the file.
  EXPECT_FALSE(read_text_file_versioned(tree.path("missing.json"), std::string("r2")).ok());
  EXPECT_FALSE(
      write_text_file_versioned(tree.path("missing.json"), "x", "v4", TextPatch{"r2", 0, 0}).ok());
}

// An addition goes to the end of the file in place, so it costs what it adds; it is taken only
// by the very file the host last wrote or read under the version it names.
TEST(FileCommands, AnAdditionExtendsOnlyTheFileTheHostKnowsUnderItsBase) {
  TempTree tree;
  const std::string file = tree.path("state/logs.journal");
  const std::string stale = "Failed to write file: it no longer holds version ";
  ASSERT_TRUE(write_text_file_versioned(file, "head\n", "v1", {}).ok());
  ASSERT_TRUE(append_text_file_versioned(file, "a\n", "v2", "v1").ok());
  EXPECT_EQ(append_text_file_versioned(file, "x\n", "v3", "v1").error(), stale + "v1");
  EXPECT_EQ(append_text_file_versioned(file, "x\n", "v3", "never").error(), stale + "never");
  ASSERT_TRUE(append_text_file_versioned(file, "b\n", "v3", "v2").ok());
  EXPECT_EQ(read_all(file), "head\na\nb\n");

  // A versioned read is a base too; a plain one is not, and a failed one forgets the file.
  ASSERT_TRUE(read_text_file_versioned(file, std::string("r1")).ok());
  ASSERT_TRUE(read_text_file_versioned(file, std::nullopt).ok());
  ASSERT_TRUE(append_text_file_versioned(file, "c\n", "v4", "r1").ok());
  EXPECT_FALSE(read_text_file_versioned(tree.path("state/gone"), std::string("r2")).ok());
  EXPECT_EQ(append_text_file_versioned(tree.path("state/gone"), "x", "v5", "r2").error(),
            stale + "r2");
  EXPECT_FALSE(exists(tree.path("state/gone")));

  // Another program's write, a mode that forbids writing: refused, the file as it was.
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(append_text_file_versioned(file, "x\n", "v5", "v4").error(),
            "Failed to write file: " + file + " is read-only");
  ::chmod(file.c_str(), 0644);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(write_text_file(file, "theirs\n").ok());
  EXPECT_EQ(append_text_file_versioned(file, "x\n", "v5", "v4").error(), stale + "v4");
  EXPECT_EQ(read_all(file), "theirs\n");
  EXPECT_EQ(entries_of(tree.path("state")), std::vector<std::string>{"logs.journal"});
}

// What part of an addition a failure let in is taken out again, so the file still holds its
// version's text (no half line for the next addition to follow) and stays the base.
TEST(FileCommands, AFailedAdditionLeavesTheFileAsItsVersionHadIt) {
  TempTree tree;
  const std::string file = tree.path("logs.journal");
  ASSERT_TRUE(write_text_file_versioned(file, "head\n", "v1", {}).ok());
  Status added;
  {
    testing::FileSizeLimit full_disk(16);
    added = append_text_file_versioned(file, std::string(100, 'n') + "\n", "v2", "v1");
  }
  EXPECT_EQ(added.error(), "Failed to write file: File too large (os error 27)");
  EXPECT_EQ(read_all(file), "head\n");
  ASSERT_TRUE(append_text_file_versioned(file, "a\n", "v2", "v1").ok());
  EXPECT_EQ(read_all(file), "head\na\n");

  // Past the size the host reads back: refused before anything is written.
  EXPECT_EQ(
      append_text_file_versioned(file, std::string(kMaxTextFileBytes, ' '), "v3", "v2").error(),
      "Failed to write file: the text is larger than 256 MiB, the most a file may hold to be "
      "read back");
  ASSERT_TRUE(append_text_file_versioned(file, "b\n", "v3", "v2").ok());
  EXPECT_EQ(read_all(file), "head\na\nb\n");
}

TEST(FileCommands, RefusesPathsThatCannotNameTheIntendedFile) {
  TempTree tree;
  const std::string long_name = tree.path(std::string(300, 'n'));
  std::string long_path = tree.root();
  while (long_path.size() < 5000) long_path += "/" + std::string(200, 'd');
  long_path += "/file.txt";
  struct Case {
    std::string path;
    std::string read_error;
    std::string write_error;
  };
  const std::vector<Case> cases = {
      {"", "Path is empty", "Path is empty"},
      {" \t\u3000", "Path is empty", "Path is empty"},
      {"relative/state.json", "Path is not absolute: relative/state.json",
       "Path is not absolute: relative/state.json"},
      {std::string("/tmp/a\0/etc/passwd", 18), "Path contains a NUL character",
       "Path contains a NUL character"},
      {"/tmp/\xFF\xFE", "Path is not valid UTF-8", "Path is not valid UTF-8"},
      {long_name, "Failed to read file: File name too long (os error 36)",
       "Failed to write file: File name too long (os error 36)"},
      {long_path, "Failed to read file: File name too long (os error 36)",
       "Failed to create parent directory: File name too long (os error 36)"},
      {tree.path("missing.json"), "Failed to read file: No such file or directory (os error 2)",
       ""},
      {tree.root(), "Failed to read file: Is a directory (os error 21)",
       "Failed to write file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    auto read = read_text_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), c.read_error);
    if (c.write_error.empty()) continue;
    auto written = write_text_file(c.path, "x");
    ASSERT_FALSE(written.ok()) << c.path;
    EXPECT_EQ(written.error(), c.write_error);
  }
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{});
}

TEST(FileCommands, LeadingBlankStaysPartOfTheName) {
  TempTree tree;
  ASSERT_TRUE(write_text_file(tree.path(" name.txt"), "x").ok());
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{" name.txt"});
}

TEST(FileCommands, ReadRefusesTextThatIsNotUtf8) {
  TempTree tree;
  const std::string file = tree.write("latin1.txt", "caf\xE9");
  auto read = read_text_file(file);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Failed to read file: stream did not contain valid UTF-8");
}

TEST(FileCommands, ReadingLinesKeepsEveryReadableLineAndNamesTheRest) {
  TempTree tree;
  const std::string long_line(70, 'x');
  const std::string thirty(30, 'y');
  struct Case {
    std::string contents;
    std::string text;
    std::uint64_t skipped;
    bool partial;
  };
  const std::vector<Case> cases = {
      {"", "", 0, false},
      {"a\nb\n", "a\nb\n", 0, false},
      {"\n\n", "\n\n", 0, false},
      {"a\n\xFF\xFE\nb\n", "a\nb\n", 1, false},
      {std::string("a\0b\n", 4), std::string("a\0b\n", 4), 0, false},
      {"a\nb", "a\n", 0, true},
      // A kill can cut the last line inside a character.
      {"a\n\xC3", "a\n", 0, true},
      {"a\n" + long_line + "\nb\n", "a\nb\n", 1, false},
      {"a\n" + long_line, "a\n", 1, false},
      // The kept text stays within the bound; a line that would pass it is skipped.
      {thirty + "\n" + thirty + "\n" + thirty + "\n", thirty + "\n" + thirty + "\n", 1, false},
  };
  for (const Case& item : cases) {
    const std::string file = tree.write("lines.txt", item.contents);
    auto read = read_text_lines(file, 64);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value().text, item.text) << item.contents;
    EXPECT_EQ(read.value().skipped, item.skipped) << item.contents;
    EXPECT_EQ(read.value().partial, item.partial) << item.contents;
  }

  // A line past the limit of any text file, between good ones, costs only itself.
  const std::string big = tree.write("big.txt", "first\n");
  ASSERT_EQ(::truncate(big.c_str(), 6 + kMaxTextFileBytes), 0);
  std::ofstream(big, std::ios::app) << "\nlast\n";
  auto read = read_text_lines(big);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().text, "first\nlast\n");
  EXPECT_EQ(read.value().skipped, 1u);

  EXPECT_EQ(read_text_lines(tree.path("missing.txt")).error(),
            "Failed to read file: No such file or directory (os error 2)");
  EXPECT_EQ(read_text_lines("/dev/zero").error(),
            "Failed to read file: /dev/zero is not a regular file");
}

TEST(FileCommands, ReadTakesOnlyRegularFilesOfBoundedSize) {
  TempTree tree;
  const std::string fifo = tree.path("settings.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer once blocked the main thread for ever; give the read a few seconds
  // and unblock it ourselves if it hangs.
  auto fifo_read = std::async(std::launch::async, [&] { return read_text_file(fifo); });
  if (fifo_read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ::close(::open(fifo.c_str(), O_WRONLY));
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(fifo_read.get().error(), "Failed to read file: " + fifo + " is not a regular file");

  // /dev/zero once filled memory until the allocation failed.
  EXPECT_EQ(read_text_file("/dev/zero").error(),
            "Failed to read file: /dev/zero is not a regular file");

  const std::string at_limit = tree.path("at-limit.json");
  const std::string too_large = tree.path("too-large.json");
  ASSERT_EQ(::truncate(tree.write("at-limit.json", "").c_str(), kMaxTextFileBytes), 0);
  ASSERT_EQ(::truncate(tree.write("too-large.json", "").c_str(), kMaxTextFileBytes + 1), 0);
  EXPECT_EQ(read_text_file(at_limit).value().size(), kMaxTextFileBytes);
  EXPECT_EQ(read_text_file(too_large).error(),
            "Failed to read file: " + too_large + " is larger than 256 MiB");

  // Files of the kernel's own folders claim a size of 0 and still have content.
  auto status = read_text_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status.value().find("Pid:"), std::string::npos);
}

// The host never writes a file that its own read would refuse: a text at the limit is written
// and reads back, one byte more is refused whole or as a change, and what was there stays.
TEST(FileCommands, WritesOnlyWhatReadsTakeBack) {
  TempTree tree;
  const std::string refusal =
      "Failed to write file: the text is larger than 256 MiB, the most a file may hold to be "
      "read back";
  const std::string history = tree.path("state/history.json");
  {
    const std::string at_limit(kMaxTextFileBytes, ' ');
    ASSERT_TRUE(write_text_file(history, at_limit));
    EXPECT_EQ(read_text_file(history).value().size(), kMaxTextFileBytes);
  }
  EXPECT_EQ(write_text_file(history, std::string(kMaxTextFileBytes + 1, ' ')).error(), refusal);
  EXPECT_EQ(std::filesystem::file_size(history), kMaxTextFileBytes);

  const std::string downloads = tree.path("state/downloads.json");
  ASSERT_TRUE(write_text_file_versioned(downloads, "[\n  1\n]", "v1", std::nullopt));
  const std::string grown(kMaxTextFileBytes - 4, '2');
  EXPECT_EQ(write_text_file_versioned(downloads, grown, "v2", TextPatch{"v1", 4, 5}).error(),
            refusal);
  EXPECT_EQ(read_all(downloads), "[\n  1\n]");
  // The kept version is still the base of the next change.
  ASSERT_TRUE(write_text_file_versioned(downloads, "3", "v2", TextPatch{"v1", 4, 5}));
  EXPECT_EQ(read_all(downloads), "[\n  3\n]");
}

TEST(FileCommands, WriteRefusesTargetsThatAreNotWritableRegularFiles) {
  TempTree tree;
  const std::string read_only = tree.write("read-only.json", "kept", 0444);
  const std::string fifo = tree.path("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = tree.path("dangling.json");
  ASSERT_EQ(::symlink(tree.path("nowhere/target.json").c_str(), dangling.c_str()), 0);
  const std::string looping = tree.path("loop.json");
  ASSERT_EQ(::symlink(looping.c_str(), looping.c_str()), 0);
  const std::string to_read_only = tree.path("to-read-only.json");
  ASSERT_EQ(::symlink(read_only.c_str(), to_read_only.c_str()), 0);
  const std::string to_folder = tree.path("to-folder");
  ASSERT_EQ(::symlink(tree.root().c_str(), to_folder.c_str()), 0);
  const std::vector<std::string> before = entries_of(tree.root());

  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {read_only, "Failed to write file: " + read_only + " is read-only"},
      {to_read_only, "Failed to write file: " + read_only + " is read-only"},
      {fifo, "Failed to write file: " + fifo + " is not a regular file"},
      {dangling, "Failed to write file: " + dangling + " is a symbolic link to a missing file"},
      {looping, "Failed to write file: Too many levels of symbolic links (os error 40)"},
      {to_folder, "Failed to write file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = write_text_file(c.path, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
  // Each target is left as it was, and nothing was added beside them.
  EXPECT_EQ(entries_of(tree.root()), before);
  EXPECT_EQ(read_all(read_only), "kept");
  struct stat info;
  ASSERT_EQ(::stat(read_only.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(dangling.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_FALSE(exists(tree.path("nowhere")));
}

// The temporary file a writer killed part-way leaves behind: made by the same code, then let go
// without being renamed, as kill -9 would leave it.
std::string abandoned_temporary(const std::string& dir, std::string_view stem,
                                const std::string& target_name) {
  auto temp = create_temporary_file(dir, stem, target_name);
  EXPECT_TRUE(temp.ok());
  EXPECT_EQ(write_all(temp.value().fd.get(), std::string(4096, 'p')), 0);
  return temp.value().path.substr(dir.size() + 1);
}

TEST(FileCommands, StaleTemporariesOfATargetGoAfterItsNextWrite) {
  TempTree tree;
  const std::string dir = tree.path("state");
  const std::string settings = tree.write("state/settings.json", "old");
  const std::vector<std::string> stale = {
      abandoned_temporary(dir, ".quorvex-tmp-", "settings.json"),
      abandoned_temporary(dir, ".quorvex-tmp-", "settings.json"),
  };
  // Another target's leftover waits for that target's write (or the next start).
  const std::string other = abandoned_temporary(dir, ".quorvex-tmp-", "downloads.json");
  // A temporary whose writer is still at work.
  auto in_use = create_temporary_file(dir, ".quorvex-tmp-", "settings.json");
  ASSERT_TRUE(in_use.ok());
  const std::string in_use_name = in_use.value().path.substr(dir.size() + 1);

  ASSERT_TRUE(write_text_file(settings, "new").ok());
  EXPECT_EQ(read_all(settings), "new");
  std::vector<std::string> expected = {other, in_use_name, "settings.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries_of(dir), expected);
}

TEST(FileCommands, OnlyTheHostsOwnUnusedTemporariesAreRemoved) {
  TempTree tree;
  const std::string dir = tree.root();
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> removed = {
      abandoned_temporary(dir, ".quorvex-tmp-", "a.json"),
      abandoned_temporary(dir, ".quorvex-download-", "thumb.jpg"),
      // The name older versions gave their temporaries, without the target's tag.
      tree.write(".quorvex-tmp-" + hex, "older version").substr(dir.size() + 1),
  };
  const std::vector<std::string> kept = {
      tree.write("settings.json", "{}").substr(dir.size() + 1),
      tree.write(".quorvex-tmp-" + hex + "x", "longer").substr(dir.size() + 1),
      tree.write(".quorvex-tmp-0123456789ABCDEF", "capitals").substr(dir.size() + 1),
      tree.write(".quorvex-tmp-" + hex + "-" + hex.substr(1), "short").substr(dir.size() + 1),
      tree.write("quorvex-tmp-" + hex, "no dot").substr(dir.size() + 1),
      tree.write(".quorvex--" + hex, "no word").substr(dir.size() + 1),
      tree.write(".quorvex-tmp-1111111111111111-" + hex, "someone else's").substr(dir.size() + 1),
      ".quorvex-tmp-2222222222222222-" + hex,
      ".quorvex-tmp-3333333333333333-" + hex,
      ".quorvex-tmp-4444444444444444-" + hex,
  };
  // Not ours, though named like ours: another user's file, a FIFO, a link to a file elsewhere.
  ASSERT_EQ(::chown(tree.path(kept[6]).c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mkfifo(tree.path(kept[7]).c_str(), 0600), 0);
  const std::string elsewhere = tree.write("elsewhere/keep.txt", "precious");
  ASSERT_EQ(::symlink(elsewhere.c_str(), tree.path(kept[8]).c_str()), 0);
  ASSERT_EQ(::mkdir(tree.path(kept[9]).c_str(), 0700), 0);

  EXPECT_EQ(remove_stale_temporaries(dir), removed.size());
  std::vector<std::string> expected = kept;
  expected.push_back("elsewhere");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries_of(dir), expected);
  EXPECT_EQ(read_all(elsewhere), "precious");
  EXPECT_EQ(remove_stale_temporaries(tree.path("missing-folder")), 0u);
}

TEST(FileCommands, FailedWriteLeavesThePreviousContent) {
  TempTree tree;
  const std::string file = tree.write("jobs.json", "old", 0600);
  // A file-size limit makes the write fail part-way, as a full disk would.
  Status written;
  {
    testing::FileSizeLimit full_disk(16);
    written = write_text_file(file, std::string(4096, 'n'));
  }

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Failed to write file: File too large (os error 27)");
  EXPECT_EQ(read_all(file), "old");
  EXPECT_EQ(entries_of(tree.root()), std::vector<std::string>{"jobs.json"});
}

TEST(FileCommands, ReplacingKeepsModeAndWritesThroughLinks) {
  TempTree tree;
  const std::string real = tree.write("elsewhere/settings.json", "old", 0600);
  const std::string link = tree.path("settings.json");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

  ASSERT_TRUE(write_text_file(link, "new").ok());
  struct stat info;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_all(real), "new");
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileCommands, RenameReplacesTheTargetAndReportsTheCause) {
  TempTree tree;
  const std::string from = tree.write("video.mkv.part", "new");
  const std::string to = tree.write("video.mkv", "old");
  ASSERT_TRUE(rename_file(from, to).ok());
  EXPECT_EQ(read_all(to), "new");
  EXPECT_FALSE(exists(from));

  auto missing = rename_file(from, to);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Rename failed: No such file or directory (os error 2)");
  EXPECT_EQ(rename_file("", to).error(), "Path is empty");
}

TEST(FileCommands, NoReplaceRenameLeavesAnExistingTargetAlone) {
  TempTree tree;
  const std::string from = tree.write("clip.mp4", "mine");
  const std::string taken = tree.write("taken.mp4", "theirs");
  auto refused = rename_file_no_replace(from, taken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Rename failed: File exists (os error 17)");
  EXPECT_EQ(read_all(taken), "theirs");
  EXPECT_EQ(read_all(from), "mine");

  const std::string free_name = tree.path("new name.mp4");
  ASSERT_TRUE(rename_file_no_replace(from, free_name).ok());
  EXPECT_EQ(read_all(free_name), "mine");
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(rename_file_no_replace(from, tree.path("x.mp4")).error(),
            "Rename failed: No such file or directory (os error 2)");
  EXPECT_EQ(rename_file_no_replace(free_name, "x.mp4").error(), "Path is not absolute: x.mp4");
}

// The placement gives a finished file its final name as a second name: the file in the job's
// folder stays, and the two names are one file until the job's folder goes.
TEST(FileCommands, ALinkGivesTheFileASecondNameAndNeverReplaces) {
  TempTree tree;
  const std::string from = tree.write("job/clip.mp4", "the media");
  const std::string to = tree.path("clip.mp4");
  ASSERT_TRUE(link_file_no_replace(from, to).ok());
  struct stat placed, kept;
  ASSERT_EQ(::lstat(to.c_str(), &placed), 0);
  ASSERT_EQ(::lstat(from.c_str(), &kept), 0);
  EXPECT_EQ(placed.st_ino, kept.st_ino);

  const std::string theirs = tree.write("theirs.mp4", "the user's");
  const std::string link = tree.path("job/link.mp4");
  ASSERT_EQ(::symlink(theirs.c_str(), link.c_str()), 0);
  struct Row {
    std::string from;
    std::string to;
    std::string error;
  };
  const std::vector<Row> rows = {
      {from, theirs, "Rename failed: File exists (os error 17)"},
      {link, tree.path("linked.mp4"), "Rename failed: " + link + " is not a regular file"},
      {tree.path("job"), tree.path("folder"),
       "Rename failed: " + tree.path("job") + " is not a regular file"},
      {tree.path("job/gone.mp4"), tree.path("gone.mp4"),
       "Rename failed: No such file or directory (os error 2)"},
      {from, "clip.mp4", "Path is not absolute: clip.mp4"},
  };
  for (const Row& row : rows) EXPECT_EQ(link_file_no_replace(row.from, row.to).error(), row.error);
  EXPECT_EQ(read_all(theirs), "the user's");
  EXPECT_FALSE(exists(tree.path("linked.mp4")));
}

// Under "overwrite" the placement replaces the user's file with a second name of the download: the
// user's file goes in the step that puts the download there, and a refusal leaves it as it was.
TEST(FileCommands, AReplacingLinkPutsTheFileInPlaceInOneStep) {
  TempTree tree;
  const std::string from = tree.write("job/clip.mp4", "the media");
  const std::string to = tree.write("u/clip.mp4", "the user's");
  ASSERT_TRUE(link_file_replacing(from, to).ok());
  struct stat placed, kept;
  ASSERT_EQ(::lstat(to.c_str(), &placed), 0);
  ASSERT_EQ(::lstat(from.c_str(), &kept), 0);
  EXPECT_EQ(placed.st_ino, kept.st_ino);
  EXPECT_EQ(entries_of(tree.path("u")), std::vector<std::string>{"clip.mp4"});

  const std::string folder = tree.path("u/a folder");
  std::filesystem::create_directories(folder);
  const std::string link = tree.path("job/link.mp4");
  ASSERT_EQ(::symlink(from.c_str(), link.c_str()), 0);
  struct Row {
    std::string from;
    std::string error;
  };
  const std::vector<Row> rows = {
      {from, "Rename failed: Is a directory (os error 21)"},
      {link, "Rename failed: " + link + " is not a regular file"},
      {tree.path("job/gone.mp4"), "Rename failed: No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) EXPECT_EQ(link_file_replacing(row.from, folder).error(), row.error);
  EXPECT_EQ(entries_of(tree.path("u")), (std::vector<std::string>{"a folder", "clip.mp4"}));
  EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
}

// A kill between the replacing link's two steps leaves its second name beside the final name:
// named as the job's copies there, the clean-up of the job's copies takes it back with them.
TEST(FileCommands, AReplacingLinksSecondNameIsTheJobsCopyName) {
  const std::string job = "Quorvex download [3f2504e0-4f89-41d3-9a0c-0305e82c3301]";
  struct Row {
    std::string from;
    std::string to;
    std::string beside;
  };
  const std::vector<Row> rows = {
      {"/dl/" + job + "/Clip.mp4", "/dl/Clip.mp4", "/dl/" + job + " 42.part"},
      {"/dl/" + job + "/a/b/Clip.mp4", "/dl/a/b/Clip.mp4", "/dl/a/b/" + job + " 42.part"},
      {"/usb/" + job + " 3.part", "/usb/Clip.mp4", "/usb/" + job + " 42.part"},
      {"/dl/" + job + "x/Clip.mp4", "/dl/Clip.mp4", "/dl/.quorvex-link-000000000000002a"},
      {"/dl/Quorvex download [1]/Clip.mp4", "/dl/Clip.mp4", "/dl/.quorvex-link-000000000000002a"},
  };
  for (const Row& row : rows) EXPECT_EQ(replacing_link_path(row.from, row.to, 42), row.beside);

  // Carried out, it leaves nothing beside the final name.
  TempTree tree;
  const std::string from = tree.write(job + "/Clip.mp4", "the media");
  const std::string to = tree.write("Clip.mp4", "the user's");
  ASSERT_TRUE(link_file_replacing(from, to).ok());
  EXPECT_EQ(entries_of(tree.path("")), (std::vector<std::string>{"Clip.mp4", job}));
}

// A move across file systems copies the file beside its final name first, then renames the copy
// into place: nothing of it ever stands at a name before it is whole and on disk.
TEST(FileCommands, CopyFileNewKeepsModeAndTimeAndNeverReplaces) {
  TempTree tree;
  const std::string from = tree.write("job/clip.mp4", "the media", 0640);
  const timespec mtime[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), mtime, 0), 0);
  const std::string copy = tree.path("u/Quorvex download [1] 1.part");
  std::filesystem::create_directories(tree.path("u"));

  ASSERT_TRUE(copy_file_new(from, copy).ok());
  EXPECT_EQ(read_all(copy), "the media");
  EXPECT_EQ(read_all(from), "the media");
  struct stat info;
  ASSERT_EQ(::lstat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123'456'789);

  const std::string theirs = tree.write("u/clip.mp4", "the user's");
  EXPECT_EQ(copy_file_new(from, theirs).error(), "File exists (os error 17)");
  EXPECT_EQ(read_all(theirs), "the user's");
}

TEST(FileCommands, CopyFileNewRefusesWhatIsNoRegularFileAndLeavesNothing) {
  TempTree tree;
  const std::string file = tree.write("job/clip.mp4", "x");
  const std::string link = tree.path("job/link.mp4");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = tree.path("job/pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(tree.path("u"));
  struct Row {
    std::string from;
    std::string to;
    std::string error;
  };
  const std::vector<Row> rows = {
      {link, tree.path("u/a"), "Too many levels of symbolic links (os error 40)"},
      {fifo, tree.path("u/a"), fifo + " is not a regular file"},
      {tree.path("job"), tree.path("u/a"), tree.path("job") + " is not a regular file"},
      {tree.path("job/gone.mp4"), tree.path("u/a"), "No such file or directory (os error 2)"},
      {file, tree.path("missing/a"), "No such file or directory (os error 2)"},
      {file, link, "File exists (os error 17)"},
      {file, "u/a", "Path is not absolute: u/a"},
  };
  for (const Row& row : rows) EXPECT_EQ(copy_file_new(row.from, row.to).error(), row.error);
  EXPECT_EQ(entries_of(tree.path("u")), std::vector<std::string>{});
  EXPECT_EQ(read_all(file), "x");
}

// Lowers the process's file size limit while it lives, with SIGXFSZ ignored: a write past the
// limit then fails part way with EFBIG, as a write to a full disk does with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(bytes, saved_.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// A copy that fails once its name exists takes the name back: what it had written goes with it.
TEST(FileCommands, ACopyThatFailsPartWayLeavesNothingAtItsName) {
  TempTree tree;
  constexpr rlim_t kSize = 3 << 20;
  const std::string media = tree.write("job/clip.mp4", std::string(kSize, 'm'));
  struct Row {
    const char* name;
    std::string from;
    rlim_t size_limit;
    std::string error;
  };
  const Row rows[] = {
      // The kernel answers a read of the process's memory at address 0 with EIO.
      {"a source that fails to read", "/proc/self/mem", RLIM_INFINITY,
       "Input/output error (os error 5)"},
      {"a disk that fills after half the file", media, kSize / 2, "File too large (os error 27)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = tree.path(std::string("u/") + row.name);
    std::filesystem::create_directories(folder);
    Status copied = [&] {
      FileSizeLimit limit(row.size_limit);
      return copy_file_new(row.from, folder + "/Quorvex download [1] 1.part");
    }();
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), row.error);
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
  }
  EXPECT_EQ(std::filesystem::file_size(media), kSize);
}

// The copy, then a no-replace rename, is how a file reaches a folder on another file system.
TEST(FileCommands, ACopyReachesAnotherFileSystemAndKeepsANameThatAppearedMeanwhile) {
  TempTree tree;
  char other_disk[] = "/dev/shm/quorvex-test-XXXXXX";
  ASSERT_NE(::mkdtemp(other_disk), nullptr);
  const std::string elsewhere = other_disk;
  struct stat here, there;
  ASSERT_EQ(::stat(tree.root().c_str(), &here), 0);
  ASSERT_EQ(::stat(elsewhere.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    std::filesystem::remove_all(elsewhere);
    GTEST_SKIP() << "/dev/shm and " << tree.root() << " are one file system";
  }
  const std::string from = tree.write("job/clip.mp4", "the media");
  const std::string to = elsewhere + "/clip.mp4";
  EXPECT_EQ(rename_file_no_replace(from, to).error(),
            "Rename failed: Invalid cross-device link (os error 18)");

  const std::string copy = elsewhere + "/Quorvex download [1] 1.part";
  ASSERT_TRUE(copy_file_new(from, copy).ok());
  { std::ofstream(to) << "the user's"; }
  EXPECT_EQ(rename_file_no_replace(copy, to).error(), "Rename failed: File exists (os error 17)");
  EXPECT_EQ(read_all(to), "the user's");
  ASSERT_TRUE(rename_file_no_replace(copy, elsewhere + "/clip (2).mp4").ok());
  EXPECT_EQ(read_all(elsewhere + "/clip (2).mp4"), "the media");
  std::filesystem::remove_all(elsewhere);
}

// A copy of a video onto another disk takes a while; what happens meanwhile (the app killed, the
// folder renamed away) must leave no copy behind that the app can no longer find by its name.
class CopyUnderWay : public ::testing::Test {
 protected:
  void SetUp() override {
    char other_disk[] = "/dev/shm/quorvex-test-XXXXXX";
    ASSERT_NE(::mkdtemp(other_disk), nullptr);
    elsewhere_ = other_disk;
    std::filesystem::create_directories(folder());
    // Sparse: long to copy, nothing to write here.
    from_ = tree_.write("job/big.mp4", "");
    std::filesystem::resize_file(from_, 256 << 20);
  }
  void TearDown() override { std::filesystem::remove_all(elsewhere_); }

  std::string folder() const { return elsewhere_ + "/Downloads/u"; }

  // Starts the copy into `folder()` in a child process and stops the child once the copy has a
  // file open there; answers the child's id.
  pid_t start_and_stop_copy() {
    const std::string to = folder() + "/Quorvex download [1] 1.part";
    const pid_t child = ::fork();
    if (child == 0) ::_exit(copy_file_new(from_, to).ok() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!copying_into(child, folder()) && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(child, SIGSTOP);
    EXPECT_TRUE(copying_into(child, folder())) << "the copy never began, or ended at once";
    return child;
  }

  static bool copying_into(pid_t pid, const std::string& folder) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      const auto target = std::filesystem::read_symlink(fd.path(), error);
      if (!error && target.string().starts_with(folder + "/")) return true;
    }
    return false;
  }

  static int exit_code(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempTree tree_;
  std::string elsewhere_;
  std::string from_;
};

TEST_F(CopyUnderWay, AKillLeavesNoCopy) {
  const pid_t child = start_and_stop_copy();
  ::kill(child, SIGKILL);
  exit_code(child);
  EXPECT_EQ(entries_of(folder()), std::vector<std::string>{});
}

TEST_F(CopyUnderWay, TheFolderRenamedAwayLeavesNoCopyThere) {
  const pid_t child = start_and_stop_copy();
  const std::string moved = elsewhere_ + "/Downloads moved";
  std::filesystem::rename(elsewhere_ + "/Downloads", moved);
  ::kill(child, SIGCONT);
  EXPECT_EQ(exit_code(child), 1);
  EXPECT_EQ(entries_of(moved + "/u"), std::vector<std::string>{});
}

TEST(FileCommands, DeleteRemovesFilesOnly) {
  TempTree tree;
  const std::string file = tree.write("thumb.jpg", "x");
  const std::string dangling = tree.path("dangling");
  ASSERT_EQ(::symlink("/nonexistent/target", dangling.c_str()), 0);
  const std::string folder = tree.path("folder");
  std::filesystem::create_directories(folder);

  for (const std::string& gone : {file, dangling, tree.path("never-there"), std::string()}) {
    EXPECT_TRUE(delete_file(gone).ok()) << gone;
    EXPECT_FALSE(!gone.empty() && exists(gone)) << gone;
  }
  auto refused = delete_file(folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Refusing to delete directory via delete_file: " + folder);
  EXPECT_TRUE(exists(folder));
  EXPECT_EQ(delete_file("thumb.jpg").error(), "Path is not absolute: thumb.jpg");
}

TEST(FileCommands, ParentPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"/c.txt", "/"},
      {"c.txt", ""},          {"/", ""},       {"/a//b", "/a"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path(path), parent) << path;
}

}  // namespace
}  // namespace quorvex
