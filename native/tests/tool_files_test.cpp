// The pieces every tool install goes through: the ".new"/".old" replacement, archive entry names
// and extraction, checksum lists and the FFmpeg asset rule.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/tool_archive.h"
#include "commands/tool_download.h"
#include "commands/tool_replace.h"
#include "commands/tool_updaters.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::entries_of;
using testing::exists;
using testing::HostFakeApp;
using testing::read_all;
using testing::TempTree;

TEST(Replacement, KeepsOneBackupThroughSuccessiveInstalls) {
  TempTree tree;
  const std::string target = tree.path("yt-dlp");
  for (const char* content : {"first", "second", "third"}) {
    tree.write("yt-dlp.new", content);
    ASSERT_TRUE(replace_file_with_backup(target, target + ".new").ok()) << content;
  }
  EXPECT_EQ(read_all(target), "third");
  EXPECT_EQ(read_all(target + ".old"), "second");
  EXPECT_EQ(entries_of(tree.root()), (std::vector<std::string>{"yt-dlp", "yt-dlp.old"}));
}

TEST(Replacement, AMissingTargetLeavesAnOlderBackupAlone) {
  TempTree tree;
  const std::string target = tree.path("ffmpeg");
  tree.write("ffmpeg.old", "older");
  tree.write("ffmpeg.new", "new");
  ASSERT_TRUE(replace_file_with_backup(target, target + ".new").ok());
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(target + ".old"), "older");

  // A new file that can neither be renamed nor copied into place (it is gone) brings the backup
  // back under the target's name.
  const auto failed = replace_file_with_backup(target, tree.path("missing.new"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to activate new file " + tree.path("missing.new") + " -> " +
                                target + ": No such file or directory (os error 2)");
  // The backup restored here is the content "new" that the target held. The failed call's own
  // backup step replaced the "older" file first, so no ".old" is left afterwards.
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(exists(target + ".old"));
}

// Each bad target fails with the same text in new_file_path and in replace_file_with_backup. The
// path is checked before the new file is looked at, so "/nonexistent.new" never matters.
TEST(Replacement, RefusesTargetsWithoutAUsableName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"},
      {"/tmp/..", "/tmp/.."},
      {"/tmp/.", "/tmp/."},
      {"/tmp/bad\xff", "/tmp/bad\xEF\xBF\xBD"},
  };
  for (const auto& [target, shown] : cases) {
    const auto formed = new_file_path(target);
    ASSERT_FALSE(formed.ok()) << target;
    EXPECT_EQ(formed.error(), "Invalid target path: " + shown);
    EXPECT_EQ(replace_file_with_backup(target, "/nonexistent.new").error(),
              "Invalid target path: " + shown);
  }
  // A target with a usable last component just gains the ".new" suffix.
  EXPECT_EQ(new_file_path("/opt/tools/deno").value(), "/opt/tools/deno.new");
}

// Both slash and backslash separate components, and "." and ".." are resolved first. A trailing
// slash is dropped. A path that resolves to nothing gives an empty name rather than a refusal.
// Climbing above the entry's root, or an embedded NUL byte, gives nullopt.
TEST(ArchiveNames, TakeTheLastComponentAndRefuseClimbingOut) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ffmpeg-7.1/bin/ffmpeg", "ffmpeg"},
      {"./a/./b/../ffprobe", "ffprobe"},
      {"/abs/deno", "deno"},
      {"C:\\build\\bin\\FFMPEG", "FFMPEG"},
      {"folder/deno/", "deno"},
      {"a/..", ""},
      {".", ""},
      {"../deno", std::nullopt},
      {"a/../../deno", std::nullopt},
      {std::string("de\0no", 5), std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(archive_entry_file_name(path), expected) << path;
  }
}

// Writes an archive with libarchive: ZIP for a ".zip" name, else a .tar.xz. A null content is a
// folder entry.
void write_archive(const std::string& path,
                   const std::vector<std::pair<std::string, std::optional<std::string>>>& entries) {
  // Entries go in the order given, so tests can control which executable the extractor meets
  // first.
  archive* writer = archive_write_new();
  if (path.ends_with(".zip")) {
    archive_write_set_format_zip(writer);
  } else {
    // The pax format with the xz filter gives the .tar.xz form. ZIP needs no separate filter.
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_xz(writer);
  }
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, content ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(entry, 0644);
    // A folder entry is written with size 0 and no data.
    archive_entry_set_size(entry, content ? static_cast<la_int64_t>(content->size()) : 0);
    archive_write_header(writer, entry);
    if (content) archive_write_data(writer, content->data(), content->size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Collects each event's "status" in the order the events were sent.
std::vector<std::string> statuses(const HostFakeApp& app) {
  std::vector<std::string> list;
  for (const auto& [event, payload] : app.events) list.push_back(payload["status"]);
  return list;
}

// The archive holds "FFPROBE", yet it lands as "ffprobe", so expected names match without regard
// to case. The result lists the executables in archive order, ffprobe then ffmpeg. The doc file is
// skipped because its name is not expected. Only ffmpeg already existed, so only it gains a
// ".old".
TEST(Extraction, PutsBothExecutablesInPlaceFlatWithBackupsAndMode0755) {
  for (const std::string archive_name : {"tools.zip", "tools.tar.xz"}) {
    TempTree tree;
    HostFakeApp app;
    const std::string bin = tree.path("bin");
    tree.write("bin/ffmpeg", "old ffmpeg");
    write_archive(tree.path(archive_name), {{"build", std::nullopt},
                                            {"build/bin/FFPROBE", "new ffprobe"},
                                            {"build/doc/ffmpeg.html", "doc"},
                                            {"build/bin/ffmpeg", "new ffmpeg"}});
    auto extracted = extract_zip_with_progress(app, "ffmpeg", tree.path(archive_name), bin,
                                               {"ffmpeg", "ffprobe"});
    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(extracted.value(), (std::vector<std::string>{"ffprobe", "ffmpeg"}));
    EXPECT_EQ(read_all(bin + "/ffmpeg"), "new ffmpeg");
    EXPECT_EQ(read_all(bin + "/ffmpeg.old"), "old ffmpeg");
    EXPECT_EQ(read_all(bin + "/ffprobe"), "new ffprobe");
    EXPECT_EQ(entries_of(bin), (std::vector<std::string>{"ffmpeg", "ffmpeg.old", "ffprobe"}));
    struct stat info;
    ASSERT_EQ(::stat((bin + "/ffprobe").c_str(), &info), 0);
    // Masking with 07777 keeps the permission and special bits, so the 0644 written into the
    // archive must have become 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // "Scanning 4 files" counts every entry, the folder entry included.
    EXPECT_EQ(statuses(app),
              (std::vector<std::string>{"Opening archive...", "Scanning 4 files...",
                                        "Extracting ffprobe...", "Extracting ffmpeg..."}));
    for (const auto& [event, payload] : app.events) {
      EXPECT_EQ(event, "download-progress");
      std::vector<std::string> keys;
      for (const auto& item : payload.items()) keys.push_back(item.key());
      // The payload is an ordered_json, so this also pins the order in which the extractor adds
      // the keys.
      EXPECT_EQ(keys, (std::vector<std::string>{"tool", "percentage", "status"}));
      EXPECT_EQ(payload["tool"], "ffmpeg");
      EXPECT_EQ(payload["percentage"], 99.0);
    }
  }
}

// Each case must leave both old executables untouched and no ".old" behind. The cases are: an
// entry climbing out of the folder, which is never written; a zero-length ffprobe; a folder entry
// under an expected name, which also counts as empty; and an empty archive. In the second and
// third cases ffmpeg itself is valid, yet it is still not replaced.
TEST(Extraction, AFailureLeavesEveryExecutableAsItWas) {
  struct Case {
    std::string archive;
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a.zip",
       {{"../../deno", "evil"}},
       "None of the expected files (ffmpeg, ffprobe) were found "
       "in the archive"},
      {"a.tar.xz", {{"bin/ffmpeg", "new"}, {"bin/ffprobe", ""}}, "Extracted file ffprobe is empty"},
      {"a.zip",
       {{"bin/ffmpeg", "new"}, {"bin/ffprobe", std::nullopt}},
       "Extracted file ffprobe is empty"},
      {"a.zip", {}, "None of the expected files (ffmpeg, ffprobe) were found in the archive"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    HostFakeApp app;
    const std::string bin = tree.path("bin");
    tree.write("bin/ffmpeg", "old ffmpeg");
    tree.write("bin/ffprobe", "old ffprobe");
    write_archive(tree.path(c.archive), c.entries);
    auto extracted =
        extract_zip_with_progress(app, "ffmpeg", tree.path(c.archive), bin, {"ffmpeg", "ffprobe"});
    ASSERT_FALSE(extracted.ok()) << c.failure;
    EXPECT_EQ(extracted.error(), c.failure);
    EXPECT_EQ(entries_of(bin), (std::vector<std::string>{"ffmpeg", "ffprobe"})) << c.failure;
    EXPECT_EQ(read_all(bin + "/ffmpeg"), "old ffmpeg");
    EXPECT_FALSE(exists(tree.path("deno")));
  }

  TempTree tree;
  HostFakeApp app;
  // Bytes that are not an archive fail while reading, with the library's message after this
  // prefix.
  tree.write("broken.tar.xz", "not an archive at all");
  auto broken =
      extract_zip_with_progress(app, "ffmpeg", tree.path("broken.tar.xz"), tree.root(), {"ffmpeg"});
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("Failed to read archive: ")) << broken.error();
  auto missing =
      extract_zip_with_progress(app, "deno", tree.path("none.zip"), tree.root(), {"deno"});
  // A missing file fails at opening, with the system's message and its error number.
  EXPECT_EQ(missing.error(), "Failed to open zip: No such file or directory (os error 2)");
}

// ffmpeg comes first in the archive and is replaced first. ffprobe's backup then fails, and
// ffmpeg's old content is put back. The obstructing folder stays, which is why "ffprobe.old" is
// still listed.
TEST(Extraction, ASecondFailingReplacementPutsTheFirstBack) {
  TempTree tree;
  HostFakeApp app;
  const std::string bin = tree.path("bin");
  tree.write("bin/ffmpeg", "old ffmpeg");
  tree.write("bin/ffprobe", "old ffprobe");
  // A folder where the second executable's backup goes: the file cannot be moved over it.
  std::filesystem::create_directories(bin + "/ffprobe.old/inside");
  write_archive(tree.path("a.zip"), {{"ffmpeg", "new ffmpeg"}, {"ffprobe", "new ffprobe"}});
  auto extracted =
      extract_zip_with_progress(app, "ffmpeg", tree.path("a.zip"), bin, {"ffmpeg", "ffprobe"});
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(extracted.error(), "Failed to backup existing file " + bin + "/ffprobe -> " + bin +
                                   "/ffprobe.old: Is a directory (os error 21)");
  EXPECT_EQ(read_all(bin + "/ffmpeg"), "old ffmpeg");
  EXPECT_EQ(read_all(bin + "/ffprobe"), "old ffprobe");
  EXPECT_EQ(entries_of(bin), (std::vector<std::string>{"ffmpeg", "ffprobe", "ffprobe.old"}));
}

// Each line is a 64-digit hex digest, then either two spaces or a space and an asterisk, then the
// name.
TEST(Checksums, FindTheDigestOfANamedFile) {
  const std::string a(64, 'a'), b(64, 'B');
  const std::string list = a + "  yt-dlp\n" + b + " *yt-dlp_linux\n" + a + "  yt-dlp.tar.gz\n";
  // Names must match whole: "yt-dlp" does not pick the "yt-dlp.tar.gz" line.
  EXPECT_EQ(find_sha256(list, "yt-dlp"), a);
  // The digest is answered in lowercase even when the list gives it in uppercase.
  EXPECT_EQ(find_sha256(list, "yt-dlp_linux"), std::string(64, 'b'));
  EXPECT_EQ(find_sha256(list, "yt-dlp_macos"), std::nullopt);
  // A list that is one bare digest answers it for any name. Two bare digests are ambiguous, so
  // they give nullopt.
  EXPECT_EQ(find_sha256(b + "\n", "anything"), std::string(64, 'b'));
  EXPECT_EQ(find_sha256(b + "\n" + a + "\n", "anything"), std::nullopt);
  // A digest that is not hex, or has 63 characters, is refused.
  EXPECT_EQ(find_sha256("xyz  yt-dlp\n", "yt-dlp"), std::nullopt);
  EXPECT_EQ(find_sha256(std::string(63, 'a') + "  yt-dlp\n", "yt-dlp"), std::nullopt);
}

TEST(Checksums, DigestOfAFile) {
  TempTree tree;
  // This is the published SHA-256 of "abc", written as lowercase hex.
  EXPECT_EQ(sha256_file(tree.write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FfmpegAssets, PickTheLinuxGplBuildOfTheTrack) {
  // Builds a release in the shape the picker reads: an "assets" array of objects, each with a name
  // and a download URL.
  const auto release = [](std::vector<std::string> names) {
    json assets = json::array();
    for (const auto& name : names) {
      assets.push_back({{"name", name}, {"browser_download_url", "https://x/" + name}});
    }
    return json{{"assets", assets}};
  };
  const json full = release({
      "checksums.sha256",
      "ffmpeg-master-latest-linux64-gpl-shared.tar.xz",
      "ffmpeg-master-latest-linux64-lgpl.tar.xz",
      "ffmpeg-master-latest-linuxarm64-gpl.tar.xz",
      "ffmpeg-master-latest-win64-gpl.zip",
      "ffmpeg-n6.1-latest-linux64-gpl-6.1.tar.xz",
      "ffmpeg-master-latest-linux64-gpl.tar.xz",
      "ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz",
      "ffmpeg-n7.0-latest-linux64-gpl-7.0.tar.xz",
  });
  // With true, only the "master" track counts. Shared, lgpl, arm64 and Windows builds are passed
  // over.
  EXPECT_EQ(pick_ffmpeg_asset(full, true)->name, "ffmpeg-master-latest-linux64-gpl.tar.xz");
  // With false, the highest numbered track wins, 7.1 over 7.0 and 6.1, wherever it sits in the
  // list.
  EXPECT_EQ(pick_ffmpeg_asset(full, false)->name, "ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz");
  EXPECT_EQ(pick_ffmpeg_asset(full, false)->url,
            "https://x/ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz");
  EXPECT_EQ(find_release_asset(full, "checksums.sha256")->url, "https://x/checksums.sha256");

  // Each input here yields nothing: a release that is not an object, "assets" that is not an
  // array, entries that are not objects, a name with a leading path or an extra suffix, and a
  // missing or empty URL.
  for (const json& odd : {json::array(), json{{"assets", 5}}, json{{"assets", {1, "x", nullptr}}},
                          release({"../ffmpeg-master-latest-linux64-gpl.tar.xz",
                                   "ffmpeg-master-latest-linux64-gpl.tar.xz.sig"}),
                          json{{"assets", {{{"name", "ffmpeg-master-latest-linux64-gpl.tar.xz"}}}}},
                          json{{"assets",
                                {{{"name", "ffmpeg-master-latest-linux64-gpl.tar.xz"},
                                  {"browser_download_url", ""}}}}}}) {
    EXPECT_EQ(pick_ffmpeg_asset(odd, true), std::nullopt) << odd.dump();
  }
  // An asset listed without an address is passed over for one that has it.
  json gaps = release({"ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz", "checksums.sha256"});
  // Both the 7.1 build and the checksum list lose their URLs. The picker falls back to 7.0, and
  // the checksum lookup finds nothing.
  gaps["assets"][0]["browser_download_url"] = "";
  gaps["assets"][1]["browser_download_url"] = "";
  gaps["assets"].push_back({{"name", "ffmpeg-n7.0-latest-linux64-gpl-7.0.tar.xz"},
                            {"browser_download_url", "https://x/7.0"}});
  EXPECT_EQ(pick_ffmpeg_asset(gaps, false)->url, "https://x/7.0");
  EXPECT_EQ(find_release_asset(gaps, "checksums.sha256"), std::nullopt);
}

// ytdlp_asset_name runs the "python3" in the given folder. Only a reported version of 3.9 or newer
// selects the "yt-dlp" zipapp.
TEST(YtDlpAsset, ZipappOnlyWithAPython39OrNewer) {
  TempTree tree;
  const auto python = [&](const std::string& folder, const std::string& script) {
    tree.write(folder + "/python3", "#!/bin/sh\n" + script + "\n", 0755);
    return tree.path(folder);
  };
  EXPECT_EQ(ytdlp_asset_name(python("new", "echo 'Python 3.11.2'")), "yt-dlp");
  EXPECT_EQ(ytdlp_asset_name(python("old", "echo 'Python 3.8.10'")), "yt-dlp_linux");
  // This fake writes its version to stderr. Python 2.7 is below 3.9, so the result is the
  // standalone build either way.
  EXPECT_EQ(ytdlp_asset_name(python("two", "echo 'Python 2.7.18' >&2")), "yt-dlp_linux");
  // A python3 that fails, or a folder with none, also falls back to the standalone "yt-dlp_linux"
  // build.
  EXPECT_EQ(ytdlp_asset_name(python("broken", "exit 1")), "yt-dlp_linux");
  EXPECT_EQ(ytdlp_asset_name(tree.path("none")), "yt-dlp_linux");
}

}  // namespace
}  // namespace quorvex
