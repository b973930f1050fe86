#include "commands/install_context.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "commands/command_table.h"
#include "core/file_io.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::HostFakeApp;
using testing::ScopedEnv;
using testing::TempTree;

constexpr char kInstalled[] = "install ok installed";

// A file system below the test's folder with a dpkg database that the real dpkg-query reads: the
// package's status record and its file list, and the files themselves.
struct PreparedRoot {
  TempTree tree;
  std::string root = tree.path("root");

  PreparedRoot(const std::string& status, const std::vector<std::string>& listed) {
    tree.write("root/var/lib/dpkg/status",
               "Package: quorvex\nStatus: " + status +
                   "\nPriority: optional\nSection: video\nMaintainer: Quorvex <q@example.test>\n"
                   "Architecture: amd64\nVersion: 0.6.0\nDescription: test\n\n");
    std::string list;
    for (const std::string& path : listed) list += path + "\n";
    tree.write("root/var/lib/dpkg/info/quorvex.list", list);
    tree.write("root/usr/lib/quorvex/quorvex", "binary", 0755);
    std::filesystem::create_directories(tree.path("root/usr/bin"));
    std::filesystem::create_symlink("../lib/quorvex/quorvex", tree.path("root/usr/bin/quorvex"));
  }

  InstallProbe probe(const std::string& executable_below_root) const {
    InstallProbe probe{root + executable_below_root, {}, std::nullopt};
    probe.database.root = root;
    return probe;
  }
};

TEST(InstallContext, ReadsThePackageDatabase) {
  const std::string exe = "/usr/lib/quorvex/quorvex";
  struct Row {
    const char* name;
    std::string status;
    std::vector<std::string> listed;
    std::string executable;
    const char* expected_type;
  };
  const std::vector<Row> rows = {
      {"listed executable", kInstalled, {"/usr", "/usr/lib/quorvex", exe}, exe, "deb"},
      {"listed through a link", kInstalled, {"/usr/bin/quorvex"}, exe, "deb"},
      {"package removed, settings kept", "deinstall ok config-files", {exe}, exe, "unknown"},
      {"package half installed", "install reinstreq half-installed", {exe}, exe, "unknown"},
      {"another copy of the program", kInstalled, {exe}, "/opt/copy/quorvex", "unknown"},
      {"list names a similar file only",
       kInstalled,
       {"/usr/lib/quorvex/quorvex.old"},
       exe,
       "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PreparedRoot prepared(row.status, row.listed);
    prepared.tree.write("root/opt/copy/quorvex", "binary", 0755);
    const InstallContext context = detect_install_context(prepared.probe(row.executable));
    EXPECT_EQ(context.installer_type, row.expected_type);
    if (context.installer_type == "deb") {
      EXPECT_EQ(context, (InstallContext{"deb", "machine", prepared.root + "/usr/lib/quorvex",
                                         "apt remove quorvex", "package-database", "quorvex"}));
    } else {
      EXPECT_EQ(context.install_dir, parent_path(prepared.root + row.executable));
      EXPECT_EQ(context.detected_from, "filesystem");
    }
  }
}

TEST(InstallContext, ThePortableMarkerDecidesFirst) {
  PreparedRoot prepared(kInstalled, {"/usr/lib/quorvex/quorvex"});
  prepared.tree.write("root/usr/lib/quorvex/Quorvex.portable.json", "{}");
  InstallProbe probe = prepared.probe("/usr/lib/quorvex/quorvex");
  probe.appimage = "/home/u/Quorvex.AppImage";
  EXPECT_EQ(detect_install_context(probe),
            (InstallContext{"portable", "portable", prepared.root + "/usr/lib/quorvex",
                            std::nullopt, "portable-marker", std::nullopt}));
}

TEST(InstallContext, AnAppImageCountsWhenNoPackageHoldsTheProgram) {
  PreparedRoot prepared(kInstalled, {"/usr/bin/other"});
  InstallProbe probe = prepared.probe("/usr/lib/quorvex/quorvex");
  probe.appimage = "/home/u/Apps/Quorvex-Lite-v0.6.0-linux-x64.AppImage";
  EXPECT_EQ(
      detect_install_context(probe),
      (InstallContext{"appimage", "user", "/home/u/Apps", std::nullopt, "appimage", std::nullopt}));
}

TEST(InstallContext, AnUnusableDatabaseNeverHoldsDetectionUp) {
  PreparedRoot prepared(kInstalled, {"/usr/lib/quorvex/quorvex"});
  const std::string hanging = prepared.tree.write("bin/dpkg-query", "#!/bin/sh\nsleep 30\n", 0755);
  const std::string failing =
      prepared.tree.write("bin/broken-query", "#!/bin/sh\necho installed\nexit 2\n", 0755);
  for (const std::string& program : {hanging, failing, prepared.tree.path("bin/missing")}) {
    SCOPED_TRACE(program);
    InstallProbe probe = prepared.probe("/usr/lib/quorvex/quorvex");
    probe.database.query_program = program;
    probe.database.time_limit_ms = 300;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(detect_install_context(probe).installer_type, "unknown");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST(InstallContext, AskTheDatabaseOfTheFileSystemTheProgramWasInstalledInto) {
  EXPECT_EQ(file_system_root_of("/usr/lib/quorvex/quorvex"), "/");
  EXPECT_EQ(file_system_root_of("/tmp/root/usr/lib/quorvex/quorvex"), "/tmp/root");
  EXPECT_EQ(file_system_root_of("/opt/quorvex/quorvex"), "/");
  EXPECT_EQ(file_system_root_of("/home/u/build/quorvex"), "/");
}

TEST(InstallContext, AnswersSixKeysInOrderFromAWorker) {
  ScopedEnv no_image("APPIMAGE", std::nullopt);
  HostFakeApp app;
  std::optional<Result<json>> answer;
  ASSERT_TRUE(invoke_handler(app, Call{"get_install_context", json::object(),
                                       [&](Result<json> result) { answer = std::move(result); }}));
  // A task answers through the main loop, never before the dispatcher returns.
  EXPECT_FALSE(answer);
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(answer && answer->ok());
  std::vector<std::string> keys;
  for (const auto& item : answer->value().items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"installerType", "installScope", "installDir",
                                            "uninstallCommand", "detectedFrom", "registryKey"}));
  // The test program is no package's, no AppImage's and carries no marker.
  EXPECT_EQ(answer->value()["installerType"], "unknown");
}

}  // namespace
}  // namespace quorvex
