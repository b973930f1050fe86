// Backups, rollback and cleanup of managed executables, staging a picked file, and the tool
// folder's PATH entry and yt-dlp cache, on real folders under a private data home.

#include "commands/tool_backups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/system_tools.h"
#include "commands/tool_environment.h"
#include "commands/tool_staging.h"
#include "commands/tools.h"
#include "platform/user_path.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using testing::entries_of;
using testing::exists;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempTree;

class ToolBackupsTest : public ::testing::Test {
 protected:
  // Members are built in order: tree_ first, then the three ScopedEnv members point the XDG
  // folders into it, and bin_ is resolved last, so it names the bin folder inside the tree.
  ToolBackupsTest()
      : data_home_("XDG_DATA_HOME", tree_.path("xdg")),
        config_home_("XDG_CONFIG_HOME", tree_.path("config")),
        cache_home_("XDG_CACHE_HOME", tree_.path("cache")) {
    bin_ = resolve_app_paths().value().bin_dir;
  }
  std::string in_bin(const std::string& name, const std::string& content) {
    // Writes an executable (0755) file under the data home; this path must match bin_ as
    // resolve_app_paths gives it.
    return tree_.write("xdg/com.tivon.quorvex/bin/" + name, content, 0755);
  }

  TempTree tree_;
  ScopedEnv data_home_;
  ScopedEnv config_home_;
  ScopedEnv cache_home_;
  std::string bin_;
};

TEST_F(ToolBackupsTest, ListsOnlyTheBackupsTheReplacementMakes) {
  // ffprobe.old counts as a backup for ffmpeg. The uppercase, doubled-suffix and unknown names,
  // the bare executable and deno.new are not backups.
  for (const char* name : {"ffprobe.old", "YT-DLP.old", "deno.OLD", "aria2c.old.old", "notes.old",
                           "yt-dlp", "deno.new"}) {
    in_bin(name, "x");
  }
  tree_.write("system/yt-dlp", "system copy");
  tree_.write("system/yt-dlp.old", "system backup");
  tree_.write("other/deno.old", "not named");

  // With no extra paths only the bin folder is searched, and it holds just ffmpeg's backup.
  EXPECT_EQ(list_tool_backups(std::nullopt), std::vector<std::string>{"ffmpeg"});
  // Extra paths add their folders: the system copy's folder brings yt-dlp.old, while a bare name,
  // a missing folder and the bin folder itself add nothing new.
  const std::vector<std::string> extra = {tree_.path("system/yt-dlp"), "yt-dlp",
                                          tree_.path("gone/deno"), bin_ + "/ffmpeg"};
  auto listed = list_tool_backups(extra);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"ffmpeg", "yt-dlp"}));
  // The bin folder comes first, then the extra folders in order, each listed once.
  EXPECT_EQ(tool_backup_dirs(extra), (std::vector<std::string>{bin_, tree_.path("system")}));
  EXPECT_EQ(matches_tool_file_name("ffprobe"), "ffmpeg");
  // Matching is by exact lowercase file name.
  EXPECT_EQ(matches_tool_file_name("ARIA2C"), std::nullopt);
}

TEST_F(ToolBackupsTest, RollbackRestoresThePairInTheFirstFolderOnce) {
  in_bin("ffmpeg", "new ffmpeg");
  in_bin("ffmpeg.old", "old ffmpeg");
  in_bin("ffprobe", "new ffprobe");
  in_bin("ffprobe.old", "old ffprobe");
  tree_.write("system/ffmpeg", "system new");
  tree_.write("system/ffmpeg.old", "system old");
  const std::vector<std::string> extra = {tree_.path("system/ffmpeg")};

  // Rolls back the pair in the first folder that has backups, bin here, and leaves the system copy
  // untouched.
  auto rolled = rollback_tool("ffmpeg", extra);
  ASSERT_TRUE(rolled.ok()) << rolled.error();
  EXPECT_EQ(rolled.value(), "Rolled back: ffmpeg (" + bin_ + "), ffprobe (" + bin_ + ")");
  EXPECT_EQ(read_all(bin_ + "/ffmpeg"), "old ffmpeg");
  EXPECT_EQ(read_all(bin_ + "/ffprobe"), "old ffprobe");
  // The rollback uses up the .old files, leaving only the two restored executables.
  EXPECT_EQ(entries_of(bin_), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(read_all(tree_.path("system/ffmpeg")), "system new");

  // The bin folder's backups are spent; the next rollback reaches the system copy's folder.
  EXPECT_EQ(rollback_tool("ffmpeg", extra).value(),
            "Rolled back: ffmpeg (" + tree_.path("system") + ")");
  // The third call finds both folders used up; tool names are case-sensitive.
  EXPECT_EQ(rollback_tool("ffmpeg", extra).error(), "No backups found for ffmpeg");
  EXPECT_EQ(rollback_tool("FFmpeg", extra).error(), "Unknown tool: FFmpeg");
}

TEST_F(ToolBackupsTest, AFailedStepUndoesTheWholeRollback) {
  in_bin("ffmpeg", "new ffmpeg");
  in_bin("ffmpeg.old", "old ffmpeg");
  in_bin("ffprobe", "new ffprobe");
  in_bin("ffprobe.old", "old ffprobe");
  // A folder where the second executable is to be moved aside: that move fails.
  std::filesystem::create_directories(bin_ + "/ffprobe.rollback-tmp/inside");

  // ffmpeg is handled before ffprobe, so when moving ffprobe aside fails, ffmpeg's finished swap
  // must be undone too.
  auto rolled = rollback_tool("ffmpeg", std::nullopt);
  ASSERT_FALSE(rolled.ok());
  EXPECT_EQ(rolled.error(), "Failed to move current ffprobe aside: Is a directory (os error 21)");
  EXPECT_EQ(read_all(bin_ + "/ffmpeg"), "new ffmpeg");
  EXPECT_EQ(read_all(bin_ + "/ffmpeg.old"), "old ffmpeg");
  EXPECT_EQ(read_all(bin_ + "/ffprobe"), "new ffprobe");
  // Every file is as it was, and the blocking folder is left in place.
  EXPECT_EQ(entries_of(bin_), (std::vector<std::string>{"ffmpeg", "ffmpeg.old", "ffprobe",
                                                        "ffprobe.old", "ffprobe.rollback-tmp"}));
}

TEST_F(ToolBackupsTest, CleanupsDeleteBackupsAndBinFiles) {
  in_bin("yt-dlp.old", "x");
  in_bin("ffmpeg.old", "x");
  tree_.write("system/yt-dlp.old", "x");
  const std::vector<std::string> extra = {tree_.path("system/yt-dlp")};
  // A tool with no backups still succeeds, with an empty list.
  EXPECT_EQ(cleanup_tool_backup("deno", extra).value(), "Cleaned: ");
  EXPECT_EQ(cleanup_tool_backup("yt-dlp", extra).value(),
            "Cleaned: yt-dlp (" + bin_ + "), yt-dlp (" + tree_.path("system") + ")");
  // Only ffmpeg.old is left among the backups.
  EXPECT_EQ(cleanup_all_backups(extra), "Removed 1 backup file(s)");
  EXPECT_EQ(entries_of(bin_), std::vector<std::string>{});

  for (const char* name : {"ffmpeg", "ffprobe", "ffmpeg.old", "ffmpeg.new", "ffmpeg-update.tar.xz",
                           "deno-update.zip.old", "yt-dlp", "notes.txt"}) {
    in_bin(name, "x");
  }
  // The files for ffmpeg and deno go, including ffprobe and the .old, .new and update-archive
  // names; yt-dlp and the unrelated notes stay.
  EXPECT_EQ(cleanup_bin_tools({"ffmpeg", "deno"}).value(), "Removed 3 file(s) from bin");
  EXPECT_EQ(entries_of(bin_), (std::vector<std::string>{"notes.txt", "yt-dlp"}));
  // yt-dlp is removed even though the call fails on the unknown name, so known tools are cleaned
  // before the unknown one is reported.
  EXPECT_EQ(cleanup_bin_tools({"yt-dlp", "bogus"}).error(), "Unknown tool: bogus");
  EXPECT_EQ(entries_of(bin_), std::vector<std::string>{"notes.txt"});
}

// A stand-in tool that answers its version question as the real one does.
std::string answering(const std::string& name) {
  // Prints the tool's name and a version, which is enough to pass staging's version check.
  return "#!/bin/sh\necho \"" + name + " version 7.1\"\n";
}

TEST_F(ToolBackupsTest, StagingCopiesThePickAndItsSidecarWithBackups) {
  in_bin("ffmpeg", "managed ffmpeg");
  in_bin("ffprobe", "managed ffprobe");
  // Not executable where it lies: the staged copy is, and that is what answers.
  const std::string picked = tree_.write("picked/FFMPEG", answering("ffmpeg"), 0600);
  tree_.write("picked/ffprobe", answering("ffprobe"));

  // The pick's upper-case file name does not matter. Staging copies it into bin under the tool's
  // name, moves the current ffmpeg and ffprobe aside to .old, and brings along the ffprobe lying
  // next to the pick.
  auto staged = stage_manual_tool("ffmpeg", picked);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(staged.value(), bin_ + "/ffmpeg");
  EXPECT_EQ(read_all(bin_ + "/ffmpeg"), answering("ffmpeg"));
  EXPECT_EQ(read_all(bin_ + "/ffprobe.old"), "managed ffprobe");
  struct stat info;
  ASSERT_EQ(::stat((bin_ + "/ffmpeg").c_str(), &info), 0);
  // The copy gets mode 0755 although the pick was 0600.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The sidecar went through the same steps, so the pair rolls back together.
  EXPECT_EQ(rollback_tool("ffmpeg", std::nullopt).value(),
            "Rolled back: ffmpeg (" + bin_ + "), ffprobe (" + bin_ + ")");
  EXPECT_EQ(read_all(bin_ + "/ffprobe"), "managed ffprobe");

  const std::string empty = tree_.write("picked/deno", "");
  tree_.write("picked/yt-dlp", "script");
  std::filesystem::create_directories(tree_.path("folder/yt-dlp"));
  // A text file, a program that fails, and one that says nothing are not the tool.
  const std::string notes = tree_.write("notes/yt-dlp", "my notes about yt-dlp\n");
  const std::string failing = tree_.write("failing/aria2c", "#!/bin/sh\nexit 3\n", 0755);
  const std::string silent = tree_.write("silent/deno", "#!/bin/sh\n", 0755);
  // Each refusal leaves bin untouched: an empty copy, a text file that cannot run (os error 8),
  // exit code 3, no output, the wrong tool, a missing path, a folder and an unknown id. aria2 is
  // the id whose executable is aria2c.
  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"deno", empty, "Copied file is empty"},
      {"yt-dlp", notes,
       "The picked file is not a working yt-dlp: 'yt-dlp --version' could not start: Exec "
       "format error (os error 8)"},
      {"aria2", failing,
       "The picked file is not a working aria2c: 'aria2c --version' ended with exit code 3"},
      {"deno", silent, "The picked file is not a working deno: 'deno --version' printed nothing"},
      {"ffmpeg", tree_.path("picked/ffprobe"),
       "Expected 'ffmpeg' but got 'ffprobe'. Please select the correct binary."},
      {"yt-dlp", tree_.path("missing/yt-dlp"), "Source path does not exist"},
      {"yt-dlp", tree_.path("folder/yt-dlp"), "Source path is not a file"},
      {"youtube-dl", tree_.path("picked/yt-dlp"), "Unsupported tool id"},
  };
  for (const auto& [tool, source, failure] : refusals) {
    EXPECT_EQ(stage_manual_tool(tool, source).error(), failure) << tool;
  }
  // Only the two executables restored by the rollback remain.
  EXPECT_EQ(entries_of(bin_), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
}

TEST_F(ToolBackupsTest, UserPathFileIsWrittenOnceAndRefusedWherePathsWouldChange) {
  const std::string file = tree_.path("config/environment.d/60-quorvex.conf");
  // The file lands in the config home's environment.d folder and appends bin to PATH.
  EXPECT_EQ(add_to_user_path().value(), "Added to User PATH");
  EXPECT_EQ(read_all(file),
            "# Written by Quorvex: adds its tool folder to PATH for programs started after the "
            "next sign-in.\nPATH=\"${PATH}:" +
                bin_ + "\"\n");
  struct stat before, after;
  ::stat(file.c_str(), &before);
  EXPECT_EQ(add_to_user_path().value(), "Already in User PATH");
  ::stat(file.c_str(), &after);
  // The same inode shows that the second call did not replace the file.
  EXPECT_EQ(before.st_ino, after.st_ino);

  AppPaths portable = resolve_app_paths().value();
  portable.is_portable = true;
  EXPECT_EQ(add_to_user_path(portable).value(), "Portable mode does not modify User PATH");
  // Folders with $, :, a quote or a newline would change meaning inside the PATH line, so they are
  // refused.
  for (const char* odd : {"/home/x/$HOME/bin", "/a:b/bin", "/q\"uote/bin", "/n\nl/bin"}) {
    AppPaths paths = portable;
    paths.is_portable = false;
    paths.bin_dir = odd;
    EXPECT_TRUE(add_to_user_path(paths).error().starts_with("Failed to update User PATH: ")) << odd;
  }
  AppPaths spaced = portable;
  spaced.is_portable = false;
  // Spaces are kept inside the quotes, and the trailing slashes are trimmed.
  spaced.bin_dir = "/home/Jo Smith/bin///";
  EXPECT_EQ(add_to_user_path(spaced).value(), "Added to User PATH");
  EXPECT_NE(read_all(file).find("PATH=\"${PATH}:/home/Jo Smith/bin\"\n"), std::string::npos);
}

TEST_F(ToolBackupsTest, ClearsBothCacheFoldersAndRecreatesTheOwnOne) {
  const std::string own = resolve_app_paths().value().ytdlp_cache_dir;
  tree_.write("cache/yt-dlp/youtube-sigfuncs/x.json", "{}");
  std::filesystem::create_directories(own + "/sub");
  // Clears both the app's own cache folder and the XDG cache's yt-dlp folder.
  EXPECT_EQ(clear_ytdlp_cache().value(),
            "Cleared app cache (" + own + "); XDG cache (" + tree_.path("cache/yt-dlp") + ")");
  // The own folder is recreated empty while the XDG one is gone, so the second call names only the
  // own one.
  EXPECT_EQ(entries_of(own), std::vector<std::string>{});
  EXPECT_FALSE(exists(tree_.path("cache/yt-dlp")));
  EXPECT_EQ(clear_ytdlp_cache().value(), "Cleared app cache (" + own + ")");

  // A file where the XDG folder should be makes the removal fail with os error 20.
  tree_.write("cache/yt-dlp", "a file");
  EXPECT_EQ(clear_ytdlp_cache().error(),
            "Failed to remove " + tree_.path("cache/yt-dlp") + ": Not a directory (os error 20)");
}

TEST(PipCandidates, FollowTheInterpreterThatRunsYtDlp) {
  TempTree tree;
  const std::string python = tree.write("venv/bin/python3", "#!/bin/sh\n", 0755);
  tree.write("path/python3", "#!/bin/sh\n", 0755);
  const std::string pipx = tree.write("path/pipx", "#!/bin/sh\n", 0755);
  const std::string search = tree.path("path");
  // The scripts are one with a direct interpreter, one started through env, and one in a pipx venv
  // reached by symlink. There are also a binary header with no shebang and a shell wrapper that
  // runs python itself.
  const std::string direct = tree.write("venv/bin/yt-dlp", "#!" + python + "\nimport yt_dlp\n");
  const std::string via_env = tree.write("local/yt-dlp", "#!/usr/bin/env python3\n");
  const std::string in_pipx =
      tree.write("home/.local/share/pipx/venvs/yt-dlp/bin/yt-dlp", "#!" + python + "\n");
  std::filesystem::create_directories(tree.path("home/.local/bin"));
  std::filesystem::create_symlink(in_pipx, tree.path("home/.local/bin/yt-dlp"));
  const std::string binary = tree.write("bin/yt-dlp", std::string("\x7f"
                                                                  "ELF\x02\x01",
                                                                  6));
  const std::string shell = tree.write("sh/yt-dlp", "#!/bin/sh\nexec python3 -m yt_dlp \"$@\"\n");

  const std::vector<std::string> pip = {"-m", "pip", "install", "--upgrade", "yt-dlp"};
  // Collects the programs in order and checks each candidate's args: pipx upgrades yt-dlp, and
  // every interpreter runs pip.
  const auto programs = [&](const std::optional<std::string>& path) {
    std::vector<std::string> list;
    for (const PipCandidate& candidate : pip_candidates(path, search)) {
      list.push_back(candidate.program);
      if (candidate.program == pipx) {
        EXPECT_EQ(candidate.args, (std::vector<std::string>{"upgrade", "yt-dlp"}));
      } else {
        EXPECT_EQ(candidate.args, pip);
      }
    }
    return list;
  };
  // A direct shebang yields that interpreter alone.
  EXPECT_EQ(programs(direct), std::vector<std::string>{python});
  // Spaces around the path are trimmed, and an env shebang is resolved through the search path.
  EXPECT_EQ(programs(" " + via_env + " "), std::vector<std::string>{search + "/python3"});
  // The symlink is followed into the pipx venv, so the venv's interpreter comes first and pipx
  // second.
  EXPECT_EQ(programs(tree.path("home/.local/bin/yt-dlp")),
            (std::vector<std::string>{python, pipx}));
  // No candidates for a binary, a shell wrapper, no path, a blank path, a bare name or a missing
  // file.
  for (const auto& none : std::vector<std::optional<std::string>>{binary, shell, std::nullopt, "  ",
                                                                  "yt-dlp", tree.path("missing")}) {
    EXPECT_EQ(programs(none), std::vector<std::string>{}) << none.value_or("(null)");
  }
}

}  // namespace
}  // namespace quorvex
