/*
 * Runs the notification command against a fake notification server on a private session bus and
 * checks what it sends, what it writes and how clicks come back. FakeNotificationServer owns the
 * bus name on a thread with its own main loop and records each Notify call, so the command can
 * block the main thread while it waits for the reply. ToastTest points the XDG data folders at a
 * temporary tree, so the build's entry, an entry under the package's id and the package's
 * installed entry can be set up and inspected as plain files. Click tests emit signals from the
 * server, then read the app's events and launch queue.
 */
#include "commands/toast.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_env.h"
#include "platform/desktop_entry.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeApp;
using testing::run_for;
using testing::run_until;

// A notification server on a thread and a bus connection of its own (the command waits for
// its answer on the main thread), recording what it is asked to show.
class FakeNotificationServer {
 public:
  // One Notify call: actions flattened as sent, and the desktop-entry hint, left empty when the
  // hint is absent.
  struct Shown {
    std::string app_name, summary, body, desktop_entry;
    std::vector<std::string> actions;
  };

  // Blocks until the thread owns the bus name. The thread sets context_ and loop_ before that
  // happens, so the destructor can rely on them.
  explicit FakeNotificationServer(bool reads_markup) : reads_markup_(reads_markup) {
    thread_ = std::thread([this] { serve(); });
    run_until([&] { return ready_.load(); });
  }
  ~FakeNotificationServer() {
    // The quit is queued on the server's own context, so its loop stops on its own thread before
    // the join.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    // Let the bus announce that the name is gone.
    run_for(50ms);
  }

  // Returns a copy taken under the lock, since Notify calls are recorded on the server thread.
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // A null destination broadcasts the signal; the flush puts it on the bus before the test goes
  // on.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    // Pushed as thread default before anything is registered, so the method and name callbacks run
    // in this thread's loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = testing::open_peer_connection();
    static const char kXml[] = R"xml(<node><interface name="org.freedesktop.Notifications">
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/>
        </method>
      </interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Only a method handler is set; the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<FakeNotificationServer*>(data)->answer(method, parameters, invocation);
        },
        nullptr,
        nullptr,
        {}};
    const guint object =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // ready_ turns true once the name is owned, which is the point from which calls to the name
    // reach this server.
    const guint owner = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
          static_cast<FakeNotificationServer*>(data)->ready_ = true;
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop_);
    // After the loop quits, the name, the object and the node are released, and the flush sends
    // the release out before the thread ends.
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection_, object);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "GetCapabilities") {
      // body-markup is advertised only when the server is built to read markup; the tests expect
      // the command to escape the body for such servers alone.
      const char* markup[] = {"body", "actions", "body-markup", nullptr};
      const char* plain[] = {"body", "actions", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", reads_markup_ ? markup : plain));
      return;
    }
    Shown shown;
    const char *app_name, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // Notify carries app name, replaced id, icon, summary, body, actions, hints and timeout. The
    // strings are borrowed from parameters, so they are copied into Shown before the reply.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    shown.app_name = app_name;
    shown.summary = summary;
    shown.body = body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) shown.actions.push_back(action);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(shown);
      // Ids start above 40: the first notification gets 41, the second 42 and the third 43, the
      // numbers the click test aims its signals at.
      id = static_cast<guint32>(shown_.size()) + 40;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  const bool reads_markup_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh temporary root. Through the XDG variables, user entries go under
    // root/data and system entries under root/system.
    testing::ensure_private_session_bus();
    gchar* dir = g_dir_make_tmp("quorvex-toast-XXXXXX", nullptr);
    root_ = dir;
    g_free(dir);
    fs::create_directories(root_ / "system");
    g_setenv("XDG_DATA_HOME", (root_ / "data").c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), TRUE);
    identity_ = root_ / "data" / "applications" / "com.tivon.quorvex.local.desktop";
    under_package_id_ = root_ / "data" / "applications" / "com.tivon.quorvex.desktop";
    installed_ = root_ / "system" / "applications" / "com.tivon.quorvex.desktop";
  }
  void TearDown() override {
    // drop_notification_links is called before the variables are unset and the tree is removed;
    // unsetting them keeps later tests from inheriting this root.
    drop_notification_links(app_);
    g_unsetenv("XDG_DATA_HOME");
    g_unsetenv("XDG_DATA_DIRS");
    fs::remove_all(root_);
  }

  std::vector<std::string> launch_queue() {
    std::vector<std::string> copy;
    // Copies the queue inside its access callback, so the test reads a snapshot.
    app_.runtime().launch_queue.access([&](auto& queue) { copy = queue; });
    return copy;
  }

  void install_package_entry() {
    fs::create_directories(installed_.parent_path());
    // This minimal entry is all the tests below need for the package to count as installed.
    std::ofstream(installed_) << "[Desktop Entry]\nType=Application\nName=Quorvex\n";
  }

  // A home as an earlier version left it: `text` under the package's id, no entry of the build's,
  // and the package's own entry when `installed`.
  void start_with_earlier_entry(const std::string& text, bool installed) {
    // Removes both the build's entry and the package's before writing, so each loop row starts
    // from only the state it names.
    fs::remove(identity_);
    fs::remove(installed_);
    if (installed) install_package_entry();
    fs::create_directories(under_package_id_.parent_path());
    std::ofstream(under_package_id_) << text;
  }

  FakeApp app_;
  fs::path root_;
  // The build's own entry; an entry of the user's under the package's id, which would hide the
  // package's; the package's entry, once installed.
  fs::path identity_;
  fs::path under_package_id_;
  fs::path installed_;
};

TEST_F(ToastTest, InvalidPayloadsFailBeforeAnythingIsShownOrWritten) {
  struct Row {
    const char* title;
    std::optional<std::string> launch;
    std::string error;
  };
  const std::string scheme = "Notification launch URI must use the quorvex:// scheme";
  // Titles are checked first. Blank means no visible character, including the non-ASCII spaces of
  // the third row, and the last row, which has a bad link as well, reports the title. A link must
  // start with the app's scheme and two slashes; one slash, blank, empty, or the scheme later in
  // the string all fail.
  const Row rows[] = {
      {"", std::nullopt, "Notification title cannot be empty"},
      {"  \t\n", std::nullopt, "Notification title cannot be empty"},
      {"\u3000\u00a0", std::nullopt, "Notification title cannot be empty"},
      {"Done", std::string("quorvex:/x"), scheme},
      {"Done", std::string("   "), scheme},
      {"Done", std::string(""), scheme},
      {"Done", std::string("https://example.com/quorvex://"), scheme},
      {"  ", std::string("https://example.com"), "Notification title cannot be empty"},
  };
  FakeNotificationServer server(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title + std::string(" / ") + row.launch.value_or("(none)"));
    // The server is running, yet nothing reaches it and no entry is written, so validation comes
    // before any bus call and any file write.
    EXPECT_EQ(send_native_windows_toast(app_, {row.title, "body", row.launch}).error(), row.error);
  }
  EXPECT_TRUE(server.shown().empty());
  EXPECT_FALSE(fs::exists(identity_));
}

TEST_F(ToastTest, NotificationCarriesTheTextsTheIdentityAndTheClickAction) {
  struct Row {
    bool reads_markup;
    NativeWindowsToastPayload payload;
    std::string body;
    std::vector<std::string> actions;
  };
  // A markup server gets the body with <, >, &, ' and " escaped, plus a default action labelled
  // Open for the link, whose scheme is accepted in upper case. A plain server gets the body as is,
  // and there are no actions without a link. A blank body is sent empty.
  const Row rows[] = {
      {true,
       {"Download <Finished> & &amp;", "a <b> & 'c' \"d\"",
        std::string("QUORVEX://attention?screen=downloads&reason=download-finished")},
       "a &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot;",
       {"default", "Open"}},
      {false, {"Plain", "a <b> & c", std::nullopt}, "a <b> & c", {}},
      {true, {"Blank body", "   ", std::nullopt}, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.title);
    // A new server for each row, since whether it reads markup is fixed when it is built.
    FakeNotificationServer server(row.reads_markup);
    ASSERT_TRUE(send_native_windows_toast(app_, row.payload).ok());
    ASSERT_EQ(server.shown().size(), 1u);
    const auto shown = server.shown().front();
    EXPECT_EQ(shown.app_name, "Quorvex");
    EXPECT_EQ(shown.summary, row.payload.title) << "the title is plain text, sent as received";
    EXPECT_EQ(shown.body, row.body);
    EXPECT_EQ(shown.actions, row.actions);
    // With no package entry present, the hint names the build's own entry.
    EXPECT_EQ(shown.desktop_entry, "com.tivon.quorvex.local");
  }
}

// An entry's keys as GLib reads them, and its Exec line split the way a launcher splits it.
struct EntryKeys {
  std::string name, mime_types;
  bool no_display = false;
  std::vector<std::string> exec;
};

EntryKeys read_entry(const fs::path& path) {
  EntryKeys keys;
  GKeyFile* file = g_key_file_new();
  // A missing or unreadable file leaves every key empty or false.
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    auto text = [&](const char* key) {
      gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
      std::string out = value ? value : "";
      g_free(value);
      return out;
    };
    keys.name = text("Name");
    keys.mime_types = text("MimeType");
    keys.no_display = g_key_file_get_boolean(file, "Desktop Entry", "NoDisplay", nullptr);
    gchar** argv = nullptr;
    // Exec is split by shell rules, so a path with spaces or quotes stays one argument.
    if (g_shell_parse_argv(text("Exec").c_str(), nullptr, &argv, nullptr))
      for (gchar** arg = argv; *arg; ++arg) keys.exec.push_back(*arg);
    g_strfreev(argv);
  }
  g_key_file_free(file);
  return keys;
}

TEST_F(ToastTest, IdentityOfABuildHandlesLinksWithTheRunningProgram) {
  FakeNotificationServer server(true);
  ASSERT_TRUE(send_native_windows_toast(app_, {"One", "", std::nullopt}).ok());
  const EntryKeys keys = read_entry(identity_);
  EXPECT_EQ(keys.name, "Quorvex");
  EXPECT_EQ(keys.mime_types, "x-scheme-handler/quorvex;");
  // The entry starts the running executable with %U, so links open in this very build.
  EXPECT_EQ(keys.exec,
            (std::vector<std::string>{platform::running_executable_path().value(), "%U"}));
  EXPECT_TRUE(keys.no_display) << "a build's entry stays out of the menu";
  EXPECT_FALSE(fs::exists(under_package_id_)) << "a build never takes the package's id";
  EXPECT_EQ(server.shown().back().desktop_entry, "com.tivon.quorvex.local");

  // Deleting the entry and sending again shows that the entry is checked on every send, not just
  // once.
  fs::remove(identity_);
  ASSERT_TRUE(send_native_windows_toast(app_, {"Two", "", std::nullopt}).ok());
  EXPECT_TRUE(fs::exists(identity_)) << "a deleted entry is written again";
}

// Entries that earlier versions wrote under the package's own id, as a user upgrading has them,
// and one the user made (a menu editor's copy of the package's entry).
struct EarlierEntry {
  const char* name;
  std::string text;
  // ours tells whether this version removes the entry as one an earlier version wrote. The first
  // row lacks the marker key the second row carries, yet it is removed too.
  bool ours;
};
const EarlierEntry kEarlierEntries[] = {
    {"as the first versions wrote it",
     "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=/home/ann/build/quorvex\n"
     "Terminal=false\nNoDisplay=true\n",
     true},
    {"as later versions wrote it, marked",
     "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=/home/ann/build/quorvex %U\n"
     "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quorvex;\n"
     "X-Quorvex-Notification-Identity=true\n",
     true},
    {"the user's own copy of the entry",
     "[Desktop Entry]\nType=Application\nName=Quorvex (mine)\nExec=/usr/bin/quorvex %U\n"
     "Icon=com.tivon.quorvex\nMimeType=x-scheme-handler/quorvex;\n",
     false},
};

// Under the package's id, an entry of the user's hides the package's: its place in the menu and
// its links. One of ours goes as soon as this version runs, package or not; the build's links
// then go to its own entry.
TEST_F(ToastTest, AnEarlierVersionsEntryUnderThePackagesIdIsRemoved) {
  // Six cases share one fixture: start_with_earlier_entry resets the files each time, and each
  // case starts a new server.
  for (const bool installed : {false, true}) {
    for (const EarlierEntry& row : kEarlierEntries) {
      SCOPED_TRACE(std::string(row.name) + (installed ? ", package installed" : ""));
      start_with_earlier_entry(row.text, installed);

      FakeNotificationServer server(true);
      ASSERT_TRUE(send_native_windows_toast(app_, {"Done", "", std::nullopt}).ok());
      // Only the user's copy survives. The build's entry exists only when no package is installed,
      // and the hint names whichever entry is the identity.
      EXPECT_EQ(fs::exists(under_package_id_), !row.ours);
      EXPECT_EQ(fs::exists(identity_), !installed);
      EXPECT_EQ(server.shown().back().desktop_entry,
                installed ? "com.tivon.quorvex" : "com.tivon.quorvex.local");
    }
  }
}

// At start, before any notification: what an earlier version left under the package's id goes,
// and a build whose links it handled gets its own entry for them.
TEST_F(ToastTest, StartUpClearsTheWayForThePackage) {
  for (const bool installed : {false, true}) {
    for (const EarlierEntry& row : kEarlierEntries) {
      SCOPED_TRACE(std::string(row.name) + (installed ? ", package installed" : ""));
      start_with_earlier_entry(row.text, installed);

      // Runs with no notification sent. The build's entry is written only when an entry of ours
      // was removed and no package entry takes the links, and then it declares the scheme handler.
      tidy_notification_identity();
      EXPECT_EQ(fs::exists(under_package_id_), !row.ours);
      EXPECT_EQ(fs::exists(identity_), row.ours && !installed);
      EXPECT_TRUE(!fs::exists(identity_) ||
                  read_entry(identity_).mime_types == "x-scheme-handler/quorvex;");
    }
  }
  // Nothing of ours in the way: a start writes nothing.
  fs::remove(under_package_id_);
  fs::remove(installed_);
  tidy_notification_identity();
  EXPECT_FALSE(fs::exists(identity_));
}

// Once the package's entry exists, the build's own entry would still take the package's links:
// it makes way, and notifications name the package's entry.
TEST_F(ToastTest, InstalledEntryIsTheIdentityAndOursMakesWayForIt) {
  FakeNotificationServer server(true);
  // The first send, before the package exists, writes the build's entry.
  ASSERT_TRUE(send_native_windows_toast(app_, {"Built", "", std::nullopt}).ok());
  ASSERT_TRUE(fs::exists(identity_));

  install_package_entry();
  // After install, the next send deletes the build's entry and names the package's, leaving the
  // package's own file alone.
  ASSERT_TRUE(send_native_windows_toast(app_, {"Installed", "", std::nullopt}).ok());
  EXPECT_FALSE(fs::exists(identity_));
  EXPECT_FALSE(fs::exists(under_package_id_));
  EXPECT_TRUE(fs::exists(installed_));
  EXPECT_EQ(server.shown().back().desktop_entry, "com.tivon.quorvex");

  // The same at start, for a build's entry left from before the package came.
  fs::remove(installed_);
  ASSERT_TRUE(send_native_windows_toast(app_, {"Built", "", std::nullopt}).ok());
  install_package_entry();
  tidy_notification_identity();
  EXPECT_FALSE(fs::exists(identity_));
}

TEST_F(ToastTest, ClickingTheNotificationBringsItsLinkToTheFrontEnd) {
  FakeNotificationServer server(true);
  const std::string link = "quorvex://attention?screen=tools&reason=tool-updated";
  // The link is sent with spaces around it; the event must carry it trimmed.
  ASSERT_TRUE(send_native_windows_toast(app_, {"Updated", "", "  " + link + " "}).ok());
  ASSERT_TRUE(send_native_windows_toast(app_, {"Other", "", std::string("quorvex://open")}).ok());
  ASSERT_TRUE(send_native_windows_toast(app_, {"No link", "", std::nullopt}).ok());

  // Only the last of these signals may count. A non-default action, a default on the linkless 43,
  // and a default on 42 after it was closed are all ignored.
  server.emit("ActionInvoked", g_variant_new("(us)", 41u, "not-default"));
  server.emit("ActionInvoked", g_variant_new("(us)", 43u, "default"));  // carries no link
  server.emit("NotificationClosed", g_variant_new("(uu)", 42u, 2u));
  server.emit("ActionInvoked", g_variant_new("(us)", 42u, "default"));  // closed before
  server.emit("ActionInvoked", g_variant_new("(us)", 41u, "default"));
  // Waits for the first event, then 200 ms more, so a stray second event would still show up.
  ASSERT_TRUE(run_until([&] { return !app_.events().empty(); }));
  run_for(200ms);

  const auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link-received");
  EXPECT_EQ(events[0].payload, nlohmann::ordered_json::array({link}));
  EXPECT_EQ(launch_queue(), std::vector<std::string>{link});

  // A second click on the same notification is no second hand-over.
  server.emit("ActionInvoked", g_variant_new("(us)", 41u, "default"));
  run_for(200ms);
  EXPECT_EQ(app_.events().size(), 1u);
}

TEST_F(ToastTest, MissingOrVanishedServerIsAFailureTextAndTheAppGoesOn) {
  // With no server owning the name, the command returns the bus's ServiceUnknown error text as a
  // failure.
  const std::string missing = send_native_windows_toast(app_, {"T", "b", std::nullopt}).error();
  EXPECT_NE(missing.find("(org.freedesktop.DBus.Error.ServiceUnknown)"), std::string::npos)
      << missing;
  {
    FakeNotificationServer server(true);
    EXPECT_TRUE(send_native_windows_toast(app_, {"T", "b", std::nullopt}).ok());
  }
  // Once the server's scope ends its name is gone, and sending fails again. A new server, even one
  // without markup, works at once, so no failure state lingers.
  EXPECT_FALSE(send_native_windows_toast(app_, {"T", "b", std::nullopt}).ok());
  FakeNotificationServer again(false);
  EXPECT_TRUE(send_native_windows_toast(app_, {"T", "b", std::nullopt}).ok());
}

}  // namespace
}  // namespace quorvex
