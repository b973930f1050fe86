/*
 * Tests how the app's folders are resolved. Per-user folders go under the XDG data home, or under
 * HOME/.local/share when that variable is unset, empty or relative. Any entry named
 * Quorvex.portable.json beside the executable moves them into portable-data there instead. Each
 * test points the environment into a fresh TempTree and checks both the returned paths and which
 * folders exist afterwards, including that creation stops at the first folder it cannot make.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "config/app_paths.h"
#include "core/file_io.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using testing::exists;
using testing::ScopedEnv;
using testing::TempTree;

TEST(Paths, PerUserFoldersAreCreatedUnderTheDataHome) {
  TempTree tree;
  ScopedEnv data_home("XDG_DATA_HOME", tree.path("xdg"));
  const std::string app_dir = tree.path("app");
  std::filesystem::create_directories(app_dir);

  auto resolved = resolve_app_paths(app_dir);
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  const std::string data = tree.path("xdg/com.tivon.quorvex");
  const nlohmann::ordered_json expected = {
      {"isPortable", false},
      {"appDir", app_dir},
      {"dataDir", data},
      {"stateDir", data + "/state"},
      {"binDir", data + "/bin"},
      {"thumbnailsDir", data + "/thumbnails"},
      {"archiveDir", data + "/download-archive"},
      {"updatesDir", data + "/updates"},
      {"cacheDir", data + "/cache"},
      {"ytdlpCacheDir", data + "/cache/yt-dlp"},
      {"markerPath", app_dir + "/Quorvex.portable.json"},
  };
  // Converting the result to JSON compares every field under its key name in a single check.
  EXPECT_EQ(nlohmann::ordered_json(resolved.value()), expected);
  // The cache folder itself is covered by cache/yt-dlp, since that one cannot exist without it.
  for (const char* dir :
       {"state", "bin", "thumbnails", "download-archive", "updates", "cache/yt-dlp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(data + "/" + dir)) << dir;
  }
  // Per-user mode writes no marker and makes no portable folder beside the executable.
  EXPECT_FALSE(exists(app_dir + "/Quorvex.portable.json"));
  EXPECT_FALSE(exists(app_dir + "/portable-data"));

  // A second call finds everything in place and answers the same.
  auto again = resolve_app_paths(app_dir);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), resolved.value());
}

TEST(Paths, AnyMarkerBesideTheExecutableSelectsPortableMode) {
  struct Case {
    const char* name;
    bool make_file;
    bool make_folder;
  };
  // A file and a folder both count as the marker, so only the name is looked at, not its kind or
  // content.
  for (const Case& c : {Case{"empty file", true, false}, Case{"folder", false, true}}) {
    TempTree tree;
    ScopedEnv data_home("XDG_DATA_HOME", tree.path("xdg"));
    const std::string app_dir = tree.path("app");
    std::filesystem::create_directories(app_dir);
    if (c.make_file) tree.write("app/Quorvex.portable.json", "");
    if (c.make_folder) std::filesystem::create_directories(app_dir + "/Quorvex.portable.json");

    auto resolved = resolve_app_paths(app_dir);
    ASSERT_TRUE(resolved.ok()) << c.name;
    EXPECT_TRUE(resolved.value().is_portable) << c.name;
    EXPECT_EQ(resolved.value().data_dir, app_dir + "/portable-data") << c.name;
    EXPECT_EQ(resolved.value().ytdlp_cache_dir, app_dir + "/portable-data/cache/yt-dlp");
    EXPECT_TRUE(std::filesystem::is_directory(app_dir + "/portable-data/bin")) << c.name;
    // In portable mode nothing at all is created under the data home.
    EXPECT_FALSE(exists(tree.path("xdg"))) << c.name;
  }
}

TEST(Paths, DataHomeFallsBackToTheHomeFolder) {
  TempTree tree;
  ScopedEnv home("HOME", tree.path("home"));
  // Unset, empty and relative values are refused alike, and each falls back to HOME/.local/share.
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/share")}) {
    ScopedEnv data_home("XDG_DATA_HOME", xdg);
    auto data = user_data_dir();
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data.value(), tree.path("home/.local/share/com.tivon.quorvex"))
        << xdg.value_or("unset");
  }
}

TEST(Paths, StopsAtTheFirstFolderThatCannotBeCreated) {
  TempTree tree;
  ScopedEnv data_home("XDG_DATA_HOME", tree.path("xdg"));
  const std::string data = tree.path("xdg/com.tivon.quorvex");
  // A file standing where the state folder goes makes the first creation fail with EEXIST.
  tree.write("xdg/com.tivon.quorvex/state", "not a folder");

  auto resolved = resolve_app_paths(tree.root());
  ASSERT_FALSE(resolved.ok());
  // The text carries the full path, the system's error text and the errno number 17.
  EXPECT_EQ(resolved.error(), "Failed to create " + data + "/state: File exists (os error 17)");
  // bin is absent, showing that creation stopped at state instead of going on past the failure.
  EXPECT_FALSE(exists(data + "/bin"));
}

TEST(Paths, ResolvesFromTheRunningExecutable) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // program_invocation_short_name is glibc's name for the running test binary, so that file must
  // sit in the folder found.
  EXPECT_TRUE(exists(join_path(dir.value(), program_invocation_short_name)));

  auto resolved = resolve_app_paths_unchecked();
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value().app_dir, dir.value());
  EXPECT_EQ(resolved.value().marker_path, dir.value() + "/Quorvex.portable.json");
}

TEST(Paths, JoinAddsOneSlash) {
  EXPECT_EQ(join_path("/data", "bin"), "/data/bin");
  // A root base gives one slash, not two.
  EXPECT_EQ(join_path("/", "bin"), "/bin");
}

}  // namespace
}  // namespace quorvex
