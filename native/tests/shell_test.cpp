/*
 * Tests revealing and opening paths, first through a recording file manager and then through the
 * system one. With the recording manager, the tests check which single call, open or select, a
 * path leads to, or which error text it gets. With the system manager, a script named xdg-open
 * placed first on PATH logs the arguments it receives. A FileManager1 object served from a peer
 * connection receives the ShowItems call. Each test builds its files in its own TempTree, and
 * ScopedEnv puts back every variable it changes.
 */
#include "commands/shell.h"

// The project's headers come before desktop_env.h, whose X11 headers define None and Status.
#include "commands/app_bin.h"
#include "commands/runtime.h"
#include "core/app.h"
#include "desktop_env.h"
#include "temp_tree.h"
#undef Status

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempTree;

// Records each request as "open <path>" or "select <path>", in order, and succeeds every time, so
// a test can see what reached the manager without starting a program.
class RecordingFileManager : public platform::FileManager {
 public:
  Status open(const std::string& path) override {
    calls.push_back("open " + path);
    return {};
  }
  Status select_item(const std::string& path) override {
    calls.push_back("select " + path);
    return {};
  }
  std::vector<std::string> calls;
};

TEST(Shell, RevealsFilesFoldersAndFormerLocations) {
  TempTree tree;
  const std::string file = tree.write("My Videos/clip one.mp4", "x");
  const std::string folder = tree.path("My Videos");
  struct Case {
    std::string path;
    std::string call;  // what reached the file manager, or the failure text
  };
  // A missing path opens its parent folder, even when that folder is missing too. Empty and blank
  // paths fail as not existing, with the path added after the colon. A relative path fails before
  // any lookup.
  const std::vector<Case> cases = {
      {file, "select " + file},
      {folder, "open " + folder},
      {tree.path("My Videos/moved away.mp4"), "open " + folder},
      {tree.path("gone/also gone.mp4"), "open " + tree.path("gone")},
      {"", "Path does not exist: "},
      {"   ", "Path does not exist:    "},
      {"clip.mp4", "Path is not absolute: clip.mp4"},
  };
  for (const Case& c : cases) {
    RecordingFileManager manager;
    auto shown = show_in_folder(c.path, manager);
    // A success shows the first recorded call and a failure shows its error text, so one column
    // checks both kinds of case. A success that recorded nothing makes at() throw.
    const std::string outcome = shown.ok() ? manager.calls.at(0) : shown.error();
    EXPECT_EQ(outcome, c.call) << c.path;
    EXPECT_LE(manager.calls.size(), 1u);
  }

  RecordingFileManager manager;
  // open_path opens even a file, where show_in_folder would select it. An empty path gets its own
  // message rather than the does-not-exist one.
  ASSERT_TRUE(open_path(file, manager).ok());
  EXPECT_EQ(manager.calls, std::vector<std::string>{"open " + file});
  EXPECT_EQ(open_path("", manager).error(), "Path is empty");
}

// A stand-in xdg-open first on PATH that writes each argument it got on a line of its own.
class FakeOpener {
 public:
  // tree_ is declared before log_ and path_, so it exists when they are built from it. The script
  // writes to a .tmp file and then renames it, so the log appears whole and is never read
  // half-written.
  FakeOpener()
      : log_(tree_.path("opened.log")),
        path_("PATH", tree_.root() + ":" + std::string(std::getenv("PATH"))) {
    tree_.write("xdg-open",
                "#!/bin/sh\n"
                "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > '" +
                    log_ +
                    ".tmp'\n"
                    "mv '" +
                    log_ + ".tmp' '" + log_ + "'\n",
                0755);
  }
  // The lines the opener wrote, once it has run.
  std::string wait_for_arguments() {
    // Polls 500 times at 10 ms, about 5 s. If no log appears, read_all answers an empty string,
    // which is what the refusal check below expects.
    for (int i = 0; i < 500 && !testing::exists(log_); ++i) std::this_thread::sleep_for(10ms);
    return testing::read_all(log_);
  }

 private:
  TempTree tree_;
  std::string log_;
  ScopedEnv path_;
};

TEST(SystemFileManager, OpensThePathAsOneArgumentOnlyWithAProgramForItsType) {
  TempTree tree;
  // The desktop of this test has a program for MPEG-4 video and none for Debian packages.
  tree.write("data/applications/player.desktop",
             "[Desktop Entry]\nType=Application\nName=Player\nExec=true %f\n"
             "MimeType=video/mp4;\n");
  tree.write("config/mimeapps.list", "[Default Applications]\nvideo/mp4=player.desktop\n");
  ScopedEnv data("XDG_DATA_HOME", tree.path("data"));
  ScopedEnv config("XDG_CONFIG_HOME", tree.path("config"));
  const std::string package = tree.write("quorvex_0.7.0_amd64.deb", "!<arch>\n");
  // Spaces, $, ; and rm -rf in the name would change the logged lines under any shell splitting or
  // expansion. One line equal to the path shows it passed as a single untouched argument.
  const std::string file = tree.write("two words $HOME; rm -rf x.mp4", "x");

  {
    // Refused before anything starts: the opener would fail where nobody hears it.
    FakeOpener opener;
    EXPECT_EQ(open_path(package).error(), "No program is set up to open Debian package files");
    EXPECT_EQ(opener.wait_for_arguments(), "");  // nothing within its 5 s
  }
  FakeOpener opener;
  ASSERT_TRUE(open_path(file).ok());
  EXPECT_EQ(opener.wait_for_arguments(), file + "\n");
}

TEST(SystemFileManager, AsksTheSessionFileManagerToSelectTheItem) {
  TempTree tree;
  const std::string file = tree.write("a folder/clip 1.mp4", "x");
  GDBusConnection* peer = testing::open_peer_connection();
  ASSERT_NE(peer, nullptr);

  static const char kInterface[] =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
      "</method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  std::vector<std::string> shown;
  GDBusInterfaceVTable vtable{};
  // The lambda captures nothing, so it converts to the C callback; data is &shown from the
  // registration. ^a&s yields a null-ended array whose strings borrow from parameters, so
  // g_autofree frees only the array.
  vtable.method_call = [](GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    g_autofree const char** uris = nullptr;
    const char* startup_id = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup_id);
    for (const char** uri = uris; *uri; ++uri)
      static_cast<std::vector<std::string>*>(data)->push_back(*uri);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  };
  const guint object =
      g_dbus_connection_register_object(peer, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, &shown, nullptr, nullptr);
  // The peer takes the well-known name so the code under test finds this object. The reply is only
  // checked for failure and then dropped.
  GVariant* owned = g_dbus_connection_call_sync(
      peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  // The reveal blocks on the bus, so it runs on a thread while this one serves the call.
  std::atomic<bool> done = false;
  Status outcome;
  // outcome is read only after join, which orders it after the thread's write.
  std::thread reveal([&] {
    outcome = show_in_folder(file);
    done = true;
  });
  testing::run_until([&] { return done.load(); }, 8000ms);
  reveal.join();
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(shown, std::vector<std::string>{"file://" + tree.root() + "/a%20folder/clip%201.mp4"});

  g_dbus_connection_unregister_object(peer, object);
  g_dbus_node_info_unref(node);
  // Closing the peer drops the name it owned, so the next reveal finds no FileManager1.
  g_dbus_connection_close_sync(peer, nullptr, nullptr);
  g_object_unref(peer);

  // With nobody serving FileManager1 the folder opens instead.
  FakeOpener opener;
  ASSERT_TRUE(show_in_folder(file).ok());
  EXPECT_EQ(opener.wait_for_arguments(), tree.path("a folder") + "\n");
}

}  // namespace
}  // namespace quorvex
