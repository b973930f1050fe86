/*
 * Exercises the app-update download end to end against a loopback HTTP server: the checksum list
 * is fetched first and the asset's digest found in it, then the installer is downloaded, hashed,
 * and moved over the destination only when the digests agree. The pure helpers, checksum-list
 * parsing and the move into place, are tested directly. The fixture routes the server's two paths
 * to replies that each test sets before running. The tests pin exact failure texts, which requests
 * reached the server, what is left in the updates folder, and file modes after success and after
 * failure.
 */
#include "commands/app_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "commands/tool_download.h"
#include "host_fake_app.h"
#include "loopback_server.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::entries_of;
using testing::exists;
using testing::HostFakeApp;
using testing::LoopbackServer;
using testing::read_all;
using testing::Reply;
using testing::Seen;
using testing::TempTree;

// Release file name that the checksum list is searched for; request() also appends it to the
// download URL and to the destination path.
constexpr char kAsset[] = "Quorvex-Lite-v0.7.0-linux-x64.deb";
constexpr char kInstaller[] = "the installer's bytes";

// Keeps only the permission bits: 07777 holds setuid, setgid, sticky and rwx and drops the
// file-type bits. A failed stat reads as 0, so a missing file has mode 0.
unsigned mode_of(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Hashes the text the same way the code under test hashes files, by writing it to a temporary file
// first, so expected digests come from the same routine.
std::string digest_of(const std::string& text) {
  TempTree tree;
  return sha256_file(tree.write("f", text)).value();
}

TEST(ChecksumList, FindsTheAssetsDigestInEitherLineForm) {
  const std::string hash(64, 'a');
  const std::string other(64, 'b');
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> expected;
  };
  // Each row names the rule it pins. In 'other letter cases' the name matches without regard to
  // case, the trailing \r is dropped and the digest comes back lowercased, and a four-character
  // digest is still accepted. The '# ' + hash line is neither form, so the fallback name's digest
  // wins. Among equal names the first line wins.
  const std::vector<Case> cases = {
      {"sha256sum's binary mark", hash + "  *" + kAsset + "\n", hash},
      {"colon form", std::string(kAsset) + ": " + hash + "\n", hash},
      {"other letter cases", "AAAA  QUORVEX-lite-v0.7.0-LINUX-x64.DEB\r\n", "aaaa"},
      {"asset name before the file name, wherever its line",
       "" + other + "  dest.deb\n" + hash + "  " + kAsset + "\n", hash},
      {"file name when the asset is missing", "dest.deb: " + other + "\n# " + hash, other},
      {"first of equal lines", "dest.deb: " + other + "\ndest.deb: " + hash, other},
      {"both forms in one list", "x.deb: " + other + "\n" + hash + "\t" + kAsset, hash},
      {"odd lines only", "junk\n:\n" + std::string(kAsset) + ":\n  \n" + hash, std::nullopt},
      {"another file", hash + "  Quorvex-Full-v0.7.0-linux-x64.deb", std::nullopt},
      {"empty list", "", std::nullopt},
  };
  // The second name is a fallback, consulted only when no line names the asset itself.
  for (const Case& c : cases) {
    EXPECT_EQ(find_checksum_for_asset(c.list, {kAsset, "dest.deb"}), c.expected) << c.name;
  }
}

TEST(MoveIntoPlace, ReplacesAFileButNeverADirectory) {
  TempTree tree;
  const std::string source = tree.write("new", "fresh");
  const std::string dest = tree.write("updates/app.deb", "stale");
  ASSERT_TRUE(move_download_into_place(source, dest));
  EXPECT_EQ(read_all(dest), "fresh");
  EXPECT_FALSE(exists(source));

  const std::string second = tree.write("second", "again");
  // Missing parent folders of the destination are created.
  EXPECT_TRUE(move_download_into_place(second, tree.path("created/folder/app.deb")));
  EXPECT_EQ(read_all(tree.path("created/folder/app.deb")), "again");

  // A directory in the destination's place must be refused, and the source must stay where it is
  // so the download is not lost.
  std::filesystem::create_directories(tree.path("taken/app.deb"));
  const std::string third = tree.write("third", "kept");
  auto refused = move_download_into_place(third, tree.path("taken/app.deb"));
  EXPECT_EQ(refused.error(),
            "Destination is a directory, not a file: " + tree.path("taken/app.deb"));
  EXPECT_EQ(read_all(third), "kept");
}

// A release host: the checksum list and the installer, each answered as the test says.
class VerifiedDownloadTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so tree_, installer_ and list_ exist before server_
  // starts. updates_ is built from tree_, and dest_ from updates_, both after their sources.
  VerifiedDownloadTest()
      : server_([this](const Seen& seen) { return route(seen.target); }),
        updates_(tree_.path("data/updates")),
        dest_(updates_ + "/" + kAsset) {}

  // Reads list_ and installer_ on every request, so a test may change either between two runs.
  Reply route(const std::string& path) {
    if (path == "/sha256sums.txt") return list_;
    if (path.starts_with("/download/")) return Reply{200, "OK", {}, installer_};
    return Reply{404, "Not Found", {}, "missing"};
  }

  // Uses the default limits unless a test narrows them, as the timeout test does.
  Result<std::string> run(AppUpdateRequest request, ChecksumListLimits limits = {}) {
    return download_and_verify_app_update(app_, request, updates_, limits);
  }
  AppUpdateRequest request() const {
    // Download URL first, the destination second, then the checksum list URL and the asset name.
    // Tests later override url, dest and asset_name by name.
    return {server_.url("/download/") + kAsset, dest_, server_.url("/sha256sums.txt"), kAsset};
  }
  // Targets of all requests the server received, in order. Tests use it to prove which fetches
  // happened and which never did.
  std::vector<std::string> paths_asked() {
    std::vector<std::string> paths;
    for (const Seen& seen : server_.requests()) paths.push_back(seen.target);
    return paths;
  }

  TempTree tree_;
  HostFakeApp app_;
  std::string installer_ = kInstaller;
  Reply list_;
  LoopbackServer server_;
  std::string updates_;
  std::string dest_;
};

TEST_F(VerifiedDownloadTest, PutsTheVerifiedFileInPlaceOfAnOlderOne) {
  // A comment line and another file's entry come before the matching line, which uses the ' *'
  // binary mark, so the parser has to skip to the right line.
  list_ = Reply{200,
                "OK",
                {},
                "# release 0.7.0\nother.deb: " + std::string(64, 'c') + "\n" +
                    digest_of(kInstaller) + " *" + kAsset + "\n"};
  tree_.write(std::string("data/updates/") + kAsset, "an older download");
  auto done = run(request());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done.value(), dest_);
  EXPECT_EQ(read_all(dest_), kInstaller);
  // Only the final file remains: no temporary and no '.new' copy beside it.
  EXPECT_EQ(entries_of(updates_), std::vector<std::string>{kAsset});
  // Mask 0111 checks that no class has an execute bit on the .deb.
  EXPECT_EQ(mode_of(dest_) & 0111, 0u) << "a package is opened, never run";
  ASSERT_FALSE(app_.events.empty());
  EXPECT_EQ(app_.events.back().first, "download-progress");
  EXPECT_EQ(app_.events.back().second["tool"], "app-update");
  // Every request, for the list and the installer alike, carries the running app's version (0.6.0)
  // in its user agent, not the release's version.
  for (const Seen& seen : server_.requests())
    EXPECT_EQ(seen.header("user-agent"), "Quorvex/0.6.0") << seen.target;
}

// The front end starts an AppImage itself, so the verified one has to be runnable; one that
// fails its check is gone before it could be.
TEST_F(VerifiedDownloadTest, AVerifiedAppImageBecomesRunnable) {
  const std::string image = "Quorvex-Lite-v0.7.0-linux-x64.AppImage";
  AppUpdateRequest wanted = request();
  wanted.url = server_.url("/download/") + image;
  wanted.asset_name = image;
  wanted.dest = updates_ + "/Quorvex-update.AppImage";
  list_ = Reply{200, "OK", {}, digest_of(kInstaller) + "  " + image + "\n"};
  auto done = run(wanted);
  ASSERT_TRUE(done) << done.error();
  // Only after verification does the AppImage become 0755.
  EXPECT_EQ(mode_of(wanted.dest), 0755u);

  // The same list now meets different bytes, so the check fails. The older file and its 0644 mode
  // must both stay untouched.
  installer_ = "tampered";
  tree_.write("data/updates/Quorvex-update.AppImage", "the one there before");
  ::chmod(wanted.dest.c_str(), 0644);
  EXPECT_TRUE(run(wanted).error().starts_with("Checksum mismatch for "));
  EXPECT_EQ(read_all(wanted.dest), "the one there before");
  EXPECT_EQ(mode_of(wanted.dest), 0644u);
}

TEST_F(VerifiedDownloadTest, AFileThatDoesNotMatchNeverTakesThePlace) {
  tree_.write(std::string("data/updates/") + kAsset, "the file already there");
  const std::string listed = std::string(64, 'e');
  // The list spells the digest in capitals, but the failure text shows it lowercased (listed). So
  // matching ignores case and the message uses the normalised form.
  list_ = Reply{200, "OK", {}, std::string(kAsset) + ": " + std::string(64, 'E') + "\n"};
  installer_ = "changed while it was downloaded";
  auto done = run(request());
  EXPECT_EQ(done.error(), std::string("Checksum mismatch for ") + kAsset + " (expected " + listed +
                              ", got " + digest_of(installer_) + ")");
  EXPECT_EQ(read_all(dest_), "the file already there");
  // The rejected download leaves no temporary behind.
  EXPECT_EQ(entries_of(updates_), std::vector<std::string>{kAsset});
}

TEST_F(VerifiedDownloadTest, DownloadsNothingWithoutAListNamingTheFile) {
  struct Case {
    const char* name;
    Reply list;
    std::string failure;
  };
  const std::string list_url = server_.url("/sha256sums.txt");
  // Every failure happens at the list stage. A 404 reports its status text and URL, a list without
  // the asset says so, and 10 MiB of junk stops at the 1048576-byte default read limit.
  const std::vector<Case> cases = {
      {"missing list", Reply{404, "Not Found", {}, "no"}, "HTTP 404 Not Found: " + list_url},
      {"list without the file", Reply{200, "OK", {}, std::string(64, 'a') + "  other.deb\n"},
       std::string("Checksum not found for ") + kAsset},
      {"ten megabytes of junk", Reply{200, "OK", {}, std::string(10 << 20, 'x')},
       "Read body failed: the response is larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    list_ = c.list;
    EXPECT_EQ(run(request()).error(), c.failure) << c.name;
  }
  // Three runs make three list requests and no installer request.
  EXPECT_EQ(paths_asked(), std::vector<std::string>(3, "/sha256sums.txt"));
  // Nothing is left in the updates folder.
  EXPECT_EQ(entries_of(updates_), std::vector<std::string>{});
}

TEST_F(VerifiedDownloadTest, ALingeringListServerEndsInTime) {
  // hang makes the server hold the list response open. The 500 ms total timeout must end the run
  // well inside the 5 s bound.
  list_.hang = true;
  const auto started = std::chrono::steady_clock::now();
  ChecksumListLimits limits;
  limits.total_timeout = 500ms;
  auto done = run(request(), limits);
  EXPECT_FALSE(done);
  EXPECT_NE(done.error().find("Request failed: "), std::string::npos) << done.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The installer is never requested once the list fails.
  EXPECT_EQ(paths_asked(), std::vector<std::string>{"/sha256sums.txt"});
}

TEST_F(VerifiedDownloadTest, WritesOnlyIntoTheUpdatesFolder) {
  tree_.write("elsewhere/keep.txt", "mine");
  std::filesystem::create_directories(updates_);
  // Lexically, updates_/link/keep.txt lies inside the updates folder, so refusing it shows the
  // check is more than a textual prefix comparison.
  std::filesystem::create_symlink(tree_.path("elsewhere"), updates_ + "/link");
  struct Case {
    std::string dest;
    std::string asset;
    std::string failure;
  };
  const auto refused_dest = [&](const std::string& dest) {
    return "Refusing to save the update as " + dest + ": updates are saved only in " + updates_;
  };
  const auto refused_name = [](const std::string& name) {
    return "Refusing the release file name \"" + name + "\": it must be a plain file name";
  };
  // Asset names containing either slash, '..' or nothing are refused as not plain. Destinations
  // outside the folder are refused, whether reached by '..', through the link, or by naming the
  // folder's parent. A relative destination fails the absolute-path check instead.
  const std::vector<Case> cases = {
      {dest_, "../keep.txt", refused_name("../keep.txt")},
      {dest_, "a/b.deb", refused_name("a/b.deb")},
      {dest_, "a\\b.deb", refused_name("a\\b.deb")},
      {dest_, "..", refused_name("..")},
      {dest_, "", refused_name("")},
      {tree_.path("elsewhere/keep.txt"), kAsset, refused_dest(tree_.path("elsewhere/keep.txt"))},
      {updates_ + "/../elsewhere/keep.txt", kAsset,
       refused_dest(updates_ + "/../elsewhere/keep.txt")},
      {updates_ + "/link/keep.txt", kAsset, refused_dest(updates_ + "/link/keep.txt")},
      {updates_ + "/..", kAsset, refused_dest(updates_ + "/..")},
      {"relative.deb", kAsset, "Path is not absolute: relative.deb"},
  };
  // A valid list naming keep.txt, so each refusal below comes from the path checks and not from a
  // missing checksum.
  list_ = Reply{200, "OK", {}, digest_of(kInstaller) + "  keep.txt\n"};
  for (const Case& c : cases) {
    AppUpdateRequest hostile = request();
    hostile.dest = c.dest;
    hostile.asset_name = c.asset;
    EXPECT_EQ(run(hostile).error(), c.failure) << c.dest << " " << c.asset;
  }
  // All refusals happen before any network request.
  EXPECT_EQ(paths_asked(), std::vector<std::string>{});
  EXPECT_EQ(read_all(tree_.path("elsewhere/keep.txt")), "mine");
  // Only the link remains, so nothing was written into the folder.
  EXPECT_EQ(entries_of(updates_), std::vector<std::string>{"link"});
}

TEST_F(VerifiedDownloadTest, LeavesTheVerifiedFileBesideADirectoryInTheWay) {
  list_ = Reply{200, "OK", {}, digest_of(kInstaller) + "  " + kAsset + "\n"};
  // A directory sits at the destination. The verified download is kept at dest + '.new' rather
  // than discarded, and the error names the directory.
  std::filesystem::create_directories(dest_);
  EXPECT_EQ(run(request()).error(), "Destination is a directory, not a file: " + dest_);
  EXPECT_EQ(read_all(dest_ + ".new"), kInstaller);
}

}  // namespace
}  // namespace quorvex
