/*
 * Tests the app's built-in access grant and the scope rules that go with it: which service calls
 * pass for which caller, which scopes a passed call carries, how program names map to programs,
 * which URLs the opener takes, and how file-system and asset scopes judge resolved paths. Most
 * tests are tables whose failures are tagged with the row's name or path, so a failing row is easy
 * to find. The PathScopes fixture builds real folders and symlinks in a temporary tree before
 * configured_scopes is called, so paths are judged by what exists on disk. The expected counts pin
 * the built-in grant's lists, so changing those lists means changing these numbers.
 */
#include "config/access_grant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "scope_fixture.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

using testing::configured_scopes;

// Names must match exactly: a capital letter, a trailing blank or a missing "|command" part
// refuses the call. The last two rows show that a command the default caller may use is still
// refused for the two other callers.
TEST(AccessGrant, DecidesServiceCallsByKeyWindowAndOrigin) {
  const AccessGrant& grant = built_in_access_grant();
  EXPECT_EQ(grant.allowed_commands.size(), 139u);
  EXPECT_TRUE(grant.denied_commands.empty());

  struct Row {
    std::string name;
    ServiceCaller caller;
    bool allowed;
  };
  const ServiceCaller main;
  const Row rows[] = {
      {"plugin:window|set_progress_bar", main, true},
      {"plugin:window|is_visible", main, true},
      {"plugin:window|outer_size", main, true},
      {"plugin:fs|exists", main, true},
      {"plugin:fs|scope-app-index", main, true},
      {"plugin:shell|spawn", main, true},
      {"plugin:app|version", main, true},
      {"plugin:dialog|open", main, true},
      {"plugin:window|hide", main, false},
      {"plugin:window|set_size", main, false},
      {"plugin:window|set_focus", main, false},
      {"plugin:shell|stdin_write", main, false},
      {"plugin:os|hostname", main, false},
      {"plugin:autostart|enable", main, false},
      {"plugin:deep-link|register", main, false},
      {"plugin:Window|is_visible", main, false},
      {"plugin:window|is_visible ", main, false},
      {"plugin:window", main, false},
      {"plugin:fs|exists", ServiceCaller{"main", false}, false},
      {"plugin:fs|exists", ServiceCaller{"other", true}, false},
  };
  for (const Row& row : rows) {
    auto decision = check_service_call(grant, row.name, row.caller);
    EXPECT_EQ(decision.ok(), row.allowed) << row.name;
    // Only a refused decision's error is read, and its wording is checked word for word. The check
    // on decision.ok() keeps a wrongly allowed row from reading error() on a success; the
    // expectation above has already reported that row.
    if (!row.allowed && !decision.ok()) {
      EXPECT_EQ(decision.error(), "Command " + row.name + " not allowed by ACL");
    }
  }
}

TEST(AccessGrant, CarriesCommandAndGlobalScopes) {
  const AccessGrant& grant = built_in_access_grant();
  // The caller `{}` is the same default-built caller as in the first test. The shell commands
  // carry exactly one command scope, each with a fixed number of allowed entries. fs|exists and
  // opener|open_url carry no command scope and rely on the global scope instead.
  auto spawn = check_service_call(grant, "plugin:shell|spawn", {});
  ASSERT_TRUE(spawn.ok());
  ASSERT_EQ(spawn.value().command_scopes.size(), 1u);
  EXPECT_EQ(spawn.value().command_scopes[0].allow.size(), 16u);
  auto execute = check_service_call(grant, "plugin:shell|execute", {});
  ASSERT_TRUE(execute.ok());
  EXPECT_EQ(execute.value().command_scopes[0].allow.size(), 17u);
  auto exists = check_service_call(grant, "plugin:fs|exists", {});
  ASSERT_TRUE(exists.ok());
  EXPECT_TRUE(exists.value().command_scopes.empty());
  ASSERT_TRUE(exists.value().global_scope.has_value());
  EXPECT_EQ(exists.value().global_scope->allow.size(), 19u);
  auto open_url = check_service_call(grant, "plugin:opener|open_url", {});
  ASSERT_TRUE(open_url.ok());
  EXPECT_TRUE(open_url.value().command_scopes.empty());
  EXPECT_TRUE(open_url.value().global_scope.has_value());
}

TEST(AccessGrant, ProgramScopesRunOnlyListedNames) {
  const AccessGrant& grant = built_in_access_grant();
  // The test relies on indices 2 and 3 of command_scopes holding the execute and spawn scope sets,
  // in that order.
  const std::vector<ScopeSet> execute = {grant.command_scopes.at(2)};
  const std::vector<ScopeSet> spawn = {grant.command_scopes.at(3)};
  // The rows show where each field ends up. "local-ffmpeg" gives "/data/q/bin/ffmpeg", the first
  // field plus "/bin/ffmpeg". "portable-deno" gives a path under the second field.
  ScopeVariables vars{"/data/q", "/opt/q", "/home/u", "/home/u/Downloads", "/home/u/Desktop"};

  struct Row {
    const std::vector<ScopeSet>* scopes;
    std::string name;
    std::string program;  // empty: refused
  };
  // A name can be allowed in one set only: pip runs only through execute, and app-update only
  // through spawn. A full path, an ".exe" name, an empty name and a shell are refused.
  const Row rows[] = {
      {&execute, "pip", "pip"},
      {&execute, "pip3", "pip3"},
      {&spawn, "pip", ""},
      {&spawn, "yt-dlp", "yt-dlp"},
      {&spawn, "local-ffmpeg", "/data/q/bin/ffmpeg"},
      {&execute, "portable-deno", "/opt/q/portable-data/bin/deno"},
      {&spawn, "ffmpeg.exe", ""},
      {&spawn, "/usr/bin/ffmpeg", ""},
      {&spawn, "", ""},
      {&spawn, "sh", ""},
      {&spawn, "app-update", "/data/q/updates/Quorvex-update.AppImage"},
      {&execute, "app-update", ""},
  };
  for (const Row& row : rows) {
    auto program = program_for_name(*row.scopes, row.name, vars);
    if (row.program.empty()) {
      ASSERT_FALSE(program.ok()) << row.name;
      EXPECT_EQ(program.error(), "program not allowed on the configured shell scope: " + row.name);
    } else {
      ASSERT_TRUE(program.ok()) << row.name;
      EXPECT_EQ(program.value(), row.program);
    }
  }
  // A folder variable that is unknown never turns into a path relative to the working folder.
  ScopeVariables no_data = vars;
  no_data.app_data.clear();
  EXPECT_FALSE(program_for_name(spawn, "local-yt-dlp", no_data).ok());
}

TEST(AccessGrant, OpenerUrlScopeLetsStarSpanSlashes) {
  const std::vector<ScopeSet> scopes = {built_in_access_grant().global_scopes.at("opener")};
  // The scheme's case is ignored, and the star spans slashes, queries and fragments. Of the
  // schemes listed, only http, https, mailto and tel pass. A single slash after "https:" fails,
  // and so does the empty string.
  const std::pair<std::string, bool> rows[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://127.0.0.1:8080/x", true},
      {"HTTPS://Example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https:/relative", false},
      {"", false},
  };
  for (const auto& [url, allowed] : rows) EXPECT_EQ(url_allowed(scopes, url), allowed) << url;
}

class PathScopes : public ::testing::Test {
 protected:
  // "home/link" leads out of home into "other", and "home-alias" is a second name for home. The
  // pair "we*rd" and "weXrd" lets a later test show that a star in a picked folder name is taken
  // literally.
  void SetUp() override {
    vars_ = testing::scope_variables_under(root_.string());
    for (const char* dir :
         {"home/Downloads/show", "home/.local/share/com.tivon.quorvex/thumbnails",
          "home/.local/share/com.tivon.quorvex/state", "home/.ssh", "home/Pictures", "home/we*rd",
          "home/weXrd", "other", "opt/portable-data/state"})
      fs::create_directories(root_ / dir);
    fs::create_directory_symlink(root_ / "other", root_ / "home/link");
    fs::create_directory_symlink(root_ / "home", root_ / "home-alias");
    scopes_ = configured_scopes(vars_);
  }

  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  // tree_ is declared before root_, so it is built first and root_ can take its root; members are
  // initialized in declaration order.
  testing::TempTree tree_;
  fs::path root_{tree_.root()};
  ScopeVariables vars_;
  std::shared_ptr<RuntimeScopes> scopes_;
};

// The string with the NUL is built with an explicit length of 4, because a plain literal would
// stop at the NUL. canonical_path resolves "..", follows the symlink (home/link/x gives other/x),
// accepts a folder that does not exist yet, and drops a trailing slash.
TEST_F(PathScopes, CanonicalPathRefusesBadInput) {
  const std::string bad_paths[] = {"", "   ", "relative/x", "thumbnails/../../x",
                                   std::string("/a\0b", 4)};
  for (const std::string& bad : bad_paths) EXPECT_FALSE(canonical_path(bad).ok()) << bad;
  EXPECT_EQ(canonical_path(at("home/Downloads/../../other/x")).value(), at("other/x"));
  EXPECT_EQ(canonical_path(at("home/link/x")).value(), at("other/x"));
  EXPECT_EQ(canonical_path(at("home/Downloads/new/")).value(), at("home/Downloads/new"));
}

// Each row is canonicalized first, so a path is judged by where it lands. home/link/secret lands
// in other and is refused, while home-alias/Downloads lands in home and is allowed. The asset
// scope is narrower: thumbnails and state under the data folder and the portable state folder, but
// not bin. Hidden names are refused even under home.
TEST_F(PathScopes, FsAndAssetScopesMatchResolvedPaths) {
  RuntimeScopes& scopes = *scopes_;
  struct Row {
    std::string path;
    bool fs;
    bool asset;
  };
  const std::string data = "home/.local/share/com.tivon.quorvex";
  const Row rows[] = {
      {"home", true, false},
      {"home/Downloads/show/a.mp4", true, false},
      {"home/Downloads/not-yet/b.mp4", true, false},
      {data + "/thumbnails/job.jpg", true, true},
      {data + "/state/settings.json", true, true},
      {data + "/bin/yt-dlp", true, false},
      {data + "/thumbnails/../bin/yt-dlp", true, false},
      {data + "/thumbnails/../../../../../other/x.jpg", false, false},
      {"home/Downloads/../../other/secret", false, false},
      {"home/link/secret", false, false},
      {"home-alias/Downloads/a.mp4", true, false},
      {"home/.ssh/id_rsa", false, false},
      {"home/Downloads/.hidden", false, false},
      {"opt/portable-data/state/settings.json", true, true},
      {"opt/quorvex", false, false},
      {"other", false, false},
  };
  for (const Row& row : rows) {
    auto canonical = canonical_path(at(row.path));
    ASSERT_TRUE(canonical.ok()) << row.path;
    EXPECT_EQ(scopes.fs_allows(canonical.value()), row.fs) << row.path;
    EXPECT_EQ(scopes.asset_allows(canonical.value()), row.asset) << row.path;
  }
  // The root itself and a system file lie outside every configured folder.
  EXPECT_FALSE(scopes.fs_allows("/"));
  EXPECT_FALSE(scopes.fs_allows("/etc/passwd"));
}

// Picking a file with false admits exactly that path to both scopes, and a sibling file stays out.
// Picking with true admits a folder together with everything below it.
TEST_F(PathScopes, PickedPathsWidenBothScopesLiterally) {
  RuntimeScopes& scopes = *scopes_;
  const std::string picked_file = at("other/picked.jpg");
  const std::string outside = at("other/next.jpg");
  EXPECT_FALSE(scopes.asset_allows(picked_file));
  scopes.allow_picked(picked_file, false);
  EXPECT_TRUE(scopes.asset_allows(picked_file));
  EXPECT_TRUE(scopes.fs_allows(picked_file));
  EXPECT_FALSE(scopes.asset_allows(outside));

  // A picked folder name holding wildcard characters admits only itself and what lies in it.
  scopes.allow_picked(at("home/we*rd"), true);
  EXPECT_TRUE(scopes.asset_allows(at("home/we*rd")));
  EXPECT_TRUE(scopes.asset_allows(at("home/we*rd/deep/a.png")));
  EXPECT_FALSE(scopes.asset_allows(at("home/weXrd/a.png")));
}

// A star or a question mark matches within one name only: it never crosses "/" and never matches a
// leading dot. "?" stands for exactly one character, so clip-12 fails.
TEST(PathScope, GlobsMatchWithinOneName) {
  PathScope scope;
  scope.allow_pattern("/media/*.mp4", ScopeVariables{});
  scope.allow_pattern("/media/clip-?", ScopeVariables{});
  struct Row {
    std::string path;
    bool allowed;
  };
  const Row rows[] = {
      {"/media/a.mp4", true},
      // File names may hold the wildcard characters themselves.
      {"/media/*x.mp4", true},
      {"/media/**.mp4", true},
      {"/media/clip-1", true},
      {"/media/clip-?", true},
      {"/media/clip-12", false},
      {"/media/.hidden.mp4", false},
      {"/media/deep/a.mp4", false},
      {"/media/a.mkv", false},
  };
  for (const Row& row : rows) EXPECT_EQ(scope.allows(row.path), row.allowed) << row.path;
}

// Only a known variable at the start expands, so "$HOMEX" is not "$HOME". A variable with an empty
// value, here $DESKTOP, gives none rather than a path from "/". A text without "$" passes
// unchanged.
TEST(ScopeVariables, ExpandOnlyKnownLeadingVariables) {
  ScopeVariables vars{"/d", "/e", "/h", "/h/Dl", ""};
  EXPECT_EQ(expand_scope_variable("$APPDATA/bin/x", vars), "/d/bin/x");
  EXPECT_EQ(expand_scope_variable("$HOME", vars), "/h");
  EXPECT_EQ(expand_scope_variable("$DOWNLOAD/**", vars), "/h/Dl/**");
  EXPECT_EQ(expand_scope_variable("$DESKTOP/**", vars), std::nullopt);
  EXPECT_EQ(expand_scope_variable("$HOMEX/a", vars), std::nullopt);
  EXPECT_EQ(expand_scope_variable("yt-dlp", vars), "yt-dlp");
}

}  // namespace
}  // namespace quorvex
