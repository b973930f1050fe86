/*
 * Tests launch at sign-in. The Exec value must survive GLib's own parsing for any program path.
 * The autostart entry under XDG_CONFIG_HOME is written, read and removed as the commands are
 * called. Each test gets a fresh temporary config folder through the environment.
 * register_autostart_service must come before set_autostart_enabled(true), which otherwise fails
 * without writing anything.
 */
#include "commands/autostart.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"
#include "platform/desktop_entry.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads an Exec value back the way GLib's launcher does: string escapes, then shell-style
// quoting, then "%%" as a literal percent sign.
std::vector<std::string> parse_exec(const std::string& exec_value) {
  GKeyFile* file = g_key_file_new();
  const std::string data = "[Desktop Entry]\nExec=" + exec_value + "\n";
  g_key_file_load_from_data(file, data.c_str(), data.size(), G_KEY_FILE_NONE, nullptr);
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar** argv = nullptr;
  std::vector<std::string> args;
  // A value GLib cannot unquote yields an empty list, which then fails the comparison.
  if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
    for (gchar** arg = argv; *arg; ++arg) {
      std::string text = *arg;
      // Each '%%' collapses to one '%'. Searching again from at + 1 turns '%%%%' into '%%', not
      // '%'.
      for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
        text.erase(at, 1);
      args.push_back(text);
    }
  }
  g_strfreev(argv);
  g_free(exec);
  g_key_file_free(file);
  return args;
}

TEST(DesktopExecTest, EveryProgramPathSurvivesTheRoundTrip) {
  // Spaces, both quote kinds, shell metacharacters, a percent sign, a tab and a newline: each
  // needs escaping for the key file and for the shell-style quoting.
  const std::vector<std::string> paths = {
      "/opt/Quorvex/quorvex",
      "/home/ann/My Apps/quorvex",
      "/home/ann/it's \"quoted\"/quorvex",
      "/home/ann/$HOME `cmd` \\back/quorvex",
      "/home/ann/100% sure/quorvex",
      "/home/ann/a;b|c&d<e>f~g*h?i#j(k)/quorvex",
      "/home/ann/tab\there/line\nbreak/quorvex",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<std::string> argv{path, "--autostart"};
    EXPECT_EQ(parse_exec(platform::desktop_exec_value(argv)), argv);
  }
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder per test. TearDown unsets the variable and removes the folder.
    gchar* dir = g_dir_make_tmp("quorvex-autostart-XXXXXX", nullptr);
    root_ = dir;
    g_free(dir);
    g_setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), TRUE);
    entry_ = root_ / "config" / "autostart" / "com.tivon.quorvex.desktop";
  }
  void TearDown() override {
    g_unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  void write_entry(const std::string& text) {
    fs::create_directories(entry_.parent_path());
    std::ofstream(entry_) << text;
  }

  // The "autostart" folder is taken by a plain file.
  void write_entry_parent_as_file() { std::ofstream(entry_.parent_path()) << "x"; }

  fs::path root_;
  fs::path entry_;
};

TEST_F(AutostartTest, SwitchingTheEntryOnAndOff) {
  // Before registration there are no arguments to write, so enabling fails and creates nothing.
  EXPECT_EQ(set_autostart_enabled(true).error(), "Launch at sign-in is not registered");
  EXPECT_FALSE(fs::exists(entry_));

  ASSERT_TRUE(register_autostart_service({"--autostart"}).ok());
  EXPECT_FALSE(fs::exists(entry_)) << "registering alone writes nothing";
  EXPECT_FALSE(is_autostart_enabled().value());

  ASSERT_TRUE(set_autostart_enabled(true).ok());
  EXPECT_TRUE(is_autostart_enabled().value());
  const std::string text = read_file(entry_);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  const std::string exe = platform::running_executable_path().value();
  EXPECT_NE(text.find("\nExec=" + platform::desktop_exec_value({exe, "--autostart"}) + "\n"),
            std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()),
            1)
      << "no temporary file is left beside the entry";

  // A replacing write gives the entry a new inode, so an unchanged number shows that the second
  // enable wrote nothing.
  const auto inode = [&] {
    struct stat info {};
    ::stat(entry_.c_str(), &info);
    return info.st_ino;
  };
  const auto first_inode = inode();
  ASSERT_TRUE(set_autostart_enabled(true).ok()) << "switching on twice is fine";
  EXPECT_EQ(inode(), first_inode) << "an entry that already says the same is not written again";
  ASSERT_TRUE(set_autostart_enabled(false).ok());
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(is_autostart_enabled().value());
  EXPECT_TRUE(set_autostart_enabled(false).ok()) << "removing a missing entry is no failure";
}

TEST_F(AutostartTest, EntriesChangedOutsideTheProgram) {
  struct Row {
    const char* name;
    std::string text;
    bool enabled;
  };
  // An entry counts as on unless it has Hidden=true or X-GNOME-Autostart-enabled=false. A file
  // that does not parse counts as off, not as a failure.
  const Row rows[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=q\n", true},
      {"hidden", "[Desktop Entry]\nType=Application\nExec=q\nHidden=true\n", false},
      {"switched off in the desktop's settings",
       "[Desktop Entry]\nType=Application\nExec=q\nX-GNOME-Autostart-enabled=false\n", false},
      {"not a desktop entry", "this is not a key file\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_entry(row.text);
    auto enabled = is_autostart_enabled();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_EQ(enabled.value(), row.enabled);
  }
}

TEST_F(AutostartTest, UnusablePlacesAreFailureTexts) {
  ASSERT_TRUE(register_autostart_service({"--autostart"}).ok());
  // Reading a directory fails with the read prefix, and removing it fails with the OS's 'Is a
  // directory' text.
  fs::create_directories(entry_);  // a folder where the entry belongs
  EXPECT_EQ(is_autostart_enabled().error().rfind("Failed to read the autostart entry: ", 0), 0u);
  EXPECT_EQ(set_autostart_enabled(false).error(),
            "Failed to remove the autostart entry: Is a directory (os error 21)");

  fs::remove_all(entry_.parent_path());
  // The autostart folder's place is taken by a file, so writing the entry fails.
  write_entry_parent_as_file();
  EXPECT_EQ(set_autostart_enabled(true).error(),
            "Failed to write the autostart entry: File exists (os error 17)");
}

TEST_F(AutostartTest, ConfigFolderFallsBackToTheHomeFolder) {
  // HOME is saved and restored at the end. An empty or relative XDG_CONFIG_HOME is ignored in
  // favour of $HOME/.config.
  const std::string home = g_getenv("HOME") ? g_getenv("HOME") : "";
  g_setenv("HOME", root_.c_str(), TRUE);
  for (const char* value : {"", "relative/config"}) {
    SCOPED_TRACE(value);
    g_setenv("XDG_CONFIG_HOME", value, TRUE);
    EXPECT_EQ(platform::autostart_entry_path(),
              (root_ / ".config" / "autostart" / "com.tivon.quorvex.desktop").string());
  }
  g_setenv("HOME", home.c_str(), TRUE);
}

}  // namespace
}  // namespace quorvex
