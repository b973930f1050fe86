// The download folders of an earlier run, read from the saved state, and the scopes they open.

#include "config/download_folders.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "scope_fixture.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::TempTree;

TEST(DownloadFolders, ReadsTheDefaultFolderAndEveryJobsOwnFolder) {
  // Each test builds its own state folder in a temporary tree, so no saved state leaks between
  // tests.
  TempTree tree;
  tree.write("state/settings.json", R"({"theme":"dark","defaultDownloadDir":"/media/usb/Videos"})");
  tree.write("state/downloads.json", R"([
    {"id":"a","overrides":{"downloadDir":"/srv/talks"}},
    {"id":"b","overrides":{"downloadDir":"/media/usb/Videos"}},
    {"id":"c","overrides":{"downloadDir":"relative/folder"}},
    {"id":"d","overrides":{"downloadDir":""}},
    {"id":"e","overrides":{"downloadDir":42}},
    {"id":"f","overrides":null},
    {"id":"g"},
    null,
    "text",
    {"id":"h","overrides":{"downloadDir":"/mnt/Archive \"old\""}}
  ])");
  // The settings' default folder comes first, then each job's folder in file order. "b" repeats
  // the default and is dropped. "c" is relative, "d" empty, "e" a number, "f" and "g" have no
  // overrides record, and the null and text entries are no records, so none of them is taken. The
  // escaped quotes in "h" come back as plain quote characters.
  EXPECT_EQ(download_folders_in_state(tree.path("state")),
            (std::vector<std::string>{"/media/usb/Videos", "/srv/talks", "/mnt/Archive \"old\""}));
}

TEST(DownloadFolders, ReadsTheFoldersOfHistoryEntriesAfterThoseOfJobs) {
  TempTree tree;
  tree.write("state/downloads.json", R"([{"overrides":{"downloadDir":"/srv/jobs"}}])");
  // An entry whose job is long gone still names the folder its file was saved in; the members
  // around it (chapters, tags, nested lists) are read past.
  tree.write("state/history.json", R"([
    {"id":"h1","title":"[\"x\"]","chapters":[{"title":"a","startTime":0}],
     "overrides":{"format":"mp4","downloadDir":"/media/old-disk/Talks","sourceRef":{"a":[1]}}},
    {"id":"h2","overrides":{"downloadDir":"/srv/jobs"}},
    {"id":"h3","downloadDir":"/not/in/overrides"},
    {"id":"h4","sourceRef":{"overrides":{"downloadDir":"/too/deep"}}},
    {"id":"h5","overrides":{"downloadDir":"~/Videos"}},
    {"id":"h6","overrides":[{"downloadDir":"/in/a/list"}]},
    {"id":"h7","overrides":{"steps":[{"downloadDir":"/in/a/step"}],
                            "clip":{"downloadDir":"/in/a/clip"},"downloadDir":"/after/both"}},
    {"id":"h8","downloadDir":{"downloadDir":"/under/a/name/of/its/own"}}
  ])");
  // History folders follow job folders, and h2's "/srv/jobs" is not repeated. Only a text
  // "downloadDir" directly inside an "overrides" record counts. h3 has it at the top, h4 one level
  // too deep, h6 inside a list, and h7 inside "steps" and "clip", and all of these are skipped.
  // h5's "~/Videos" is not absolute, and h8's value is a record, not a text.
  EXPECT_EQ(download_folders_in_state(tree.path("state")),
            (std::vector<std::string>{"/srv/jobs", "/media/old-disk/Talks", "/after/both"}));
}

TEST(DownloadFolders, ReadsTheFoldersOfRulesAndOfTheLibrary) {
  TempTree tree;
  tree.write("state/source-rules.json", R"([
    {"id":"r1","downloadDir":"/srv/talks","match":{"type":"domain","value":"a"}},
    {"id":"r2","match":{"downloadDir":"/too/deep"}},
    {"id":"r3","downloadDir":7}
  ])");
  tree.write("state/collections.json", R"([
    {"id":"c1","name":"Clips","folder":"/media/disk/Clips","tags":["x"]},
    {"id":"c2","name":"No folder"},
    {"id":"c3","folder":"relative"}
  ])");
  // Rules give their top-level "downloadDir" and collections their "folder". r2's is nested, r3's
  // is a number and c3's is relative, so those are left out.
  EXPECT_EQ(download_folders_in_state(tree.path("state")),
            (std::vector<std::string>{"/srv/talks", "/media/disk/Clips"}));
}

TEST(DownloadFolders, IgnoresFilesItCannotUse) {
  struct Row {
    const char* name;
    std::string settings;
    std::string downloads;
  };
  // Two hundred nested empty lists, which the reader refuses as nested too deeply rather than
  // reading.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Row rows[] = {
      {"missing files", "", ""},
      {"not JSON", "{\"defaultDownloadDir\":", "[{"},
      {"other shapes", R"(["/a"])", R"({"overrides":{"downloadDir":"/b"}})"},
      // A file that is no list opens no folder, however much of it reads like jobs.
      {"a record of records", "", R"({"a":{"overrides":{"downloadDir":"/b"}}})"},
      {"a text", "", R"("/b")"},
      {"nesting beyond the limit", deep, deep},
  };
  // Each row gets a fresh tree. An empty text in a row means that file is not written at all.
  for (const Row& row : rows) {
    TempTree tree;
    std::filesystem::create_directories(tree.path("state"));
    if (!row.settings.empty()) tree.write("state/settings.json", row.settings);
    if (!row.downloads.empty()) tree.write("state/downloads.json", row.downloads);
    // History gets the same text as downloads, so each unusable shape is checked against both
    // lists.
    if (!row.downloads.empty()) tree.write("state/history.json", row.downloads);
    EXPECT_TRUE(download_folders_in_state(tree.path("state")).empty()) << row.name;
  }
  // Brackets inside texts are not nesting.
  TempTree tree;
  tree.write("state/settings.json",
             R"({"note":")" + std::string(300, '[') + R"(","defaultDownloadDir":"/x"})");
  // The 300 brackets sit inside a text value, so they add no nesting depth, and the folder after
  // them is still read.
  EXPECT_EQ(download_folders_in_state(tree.path("state")), std::vector<std::string>{"/x"});
}

TEST(SavedFolderScan, OpensTheFoldersOnTheMainThreadThenRunsWhatWaitedInOrder) {
  TempTree tree;
  const std::string folder = tree.path("elsewhere/Videos");
  std::filesystem::create_directories(folder + "/.private");
  tree.write("state/settings.json", R"({"defaultDownloadDir":")" + folder + R"("})");
  // Both scopes start empty, so the file below is refused until the scan opens its folder.
  auto scopes = std::make_shared<RuntimeScopes>(PathScope{}, PathScope{});
  const std::string file = canonical_path(folder + "/show/episode.mp4").value();
  SavedFolderScan scan(scopes);
  std::vector<std::string> ran;
  const auto note = [&](const char* name) {
    ran.push_back(std::string(name) + (scopes->fs_allows(file) ? ", open" : ", closed"));
  };
  // With no read started, after() runs its callback at once, and the folder is still closed.
  scan.after([&] { note("before the read"); });

  // The read is held open until the calls below have come.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The read blocks until release is set further down. start must hand it off the main thread, or
  // this call would never return.
  scan.start([released, state = tree.path("state")] {
    released.wait();
    return download_folders_in_state(state);
  });
  EXPECT_TRUE(scan.pending());
  scan.after([&] { note("first"); });
  scan.after([&] { note("second"); });
  // Fifty non-blocking turns of the main loop give any queued callback a chance to run. None does
  // while the read is held.
  for (int turn = 0; turn < 50; ++turn) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, std::vector<std::string>{"before the read, closed"});
  EXPECT_FALSE(scopes->fs_allows(file));

  release.set_value();
  while (scan.pending()) g_main_context_iteration(nullptr, TRUE);
  // Once the scan is no longer pending, after() again runs its callback at once, now with the
  // folder open.
  scan.after([&] { note("after the read"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"before the read, closed", "first, open", "second, open",
                                           "after the read, open"}));
  EXPECT_TRUE(scopes->asset_allows(file));
  // Opening the folder leaves its hidden subfolder closed, and a sibling folder outside it stays
  // closed too.
  EXPECT_FALSE(scopes->fs_allows(canonical_path(folder + "/.private/key").value()));
  EXPECT_FALSE(scopes->fs_allows(canonical_path(tree.path("elsewhere/other.mp4")).value()));
}

// A state file is written by the page: a folder it names opens what the user saves into and never
// the system's folders, nor one that holds the home or the data folder whole.
TEST(SavedFolderScan, NeverOpensASystemFolderNorOneHoldingTheHomeOrTheDataFolder) {
  TempTree tree;
  // The root is made canonical so that every folder named below is compared in its resolved form.
  const std::string root = canonical_path(tree.path(".")).value();
  ScopeVariables vars = testing::scope_variables_under(root);
  vars.app_data = root + "/data/com.tivon.quorvex";
  const std::string videos = root + "/elsewhere/Videos";
  std::filesystem::create_directories(videos);
  std::filesystem::create_directories(vars.home);
  std::filesystem::create_directories(vars.app_data);
  // A link inside the tree that resolves to the file system root. Naming it must open no more than
  // naming "/" itself.
  std::filesystem::create_directory_symlink("/", root + "/elsewhere/top");
  // System folders, the link to the root, folders holding the home or the data folder, the data
  // folder itself, and one ordinary folder. Only the last should be opened.
  const std::vector<std::string> named = {"/",
                                          "/etc",
                                          "/usr/share",
                                          "/var/lib",
                                          "/proc",
                                          root + "/elsewhere/top",
                                          root,
                                          vars.home + "/..",
                                          root + "/data",
                                          vars.app_data,
                                          videos};
  json::array_t records;
  for (const std::string& folder : named)
    records.push_back({{"overrides", {{"downloadDir", folder}}}});
  tree.write("state/downloads.json", json(records).dump());
  tree.write("state/history.json", json(records).dump());
  // The default folder names the root as well, so the settings path is refused too.
  tree.write("state/settings.json", json({{"defaultDownloadDir", "/"}}).dump());
  auto scopes = testing::configured_scopes(vars);
  SavedFolderScan scan(scopes);
  scan.start(tree.path("state"));
  while (scan.pending()) g_main_context_iteration(nullptr, TRUE);

  // None of these paths may be admitted, including ones reached through the root link or sitting
  // beside the data folder.
  for (const std::string& path :
       {std::string("/etc/hostname"), std::string("/usr/share/doc/x"), std::string("/var/lib/x"),
        std::string("/proc/self/environ"), root + "/opt/tool", root + "/data/other.txt",
        root + "/elsewhere/top/etc/hostname"})
    EXPECT_FALSE(scopes->fs_admits(path)) << path;
  EXPECT_TRUE(scopes->fs_admits(videos + "/show/episode.mp4"));
  // The folder from the scan is admitted, and the home's Videos folder is still admitted after all
  // the refused names.
  EXPECT_TRUE(scopes->fs_admits(vars.home + "/Videos/clip.mp4"));
}

}  // namespace
}  // namespace quorvex
