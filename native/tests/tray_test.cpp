#include "commands/tray.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/windows.h"
#include "config/app_icon.h"
#include "config/context.h"
#include "desktop_env.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::call_and_wait;
using testing::FakeApp;
using testing::run_for;
using testing::run_until;

// Plays the desktop's tray watcher: owns org.kde.StatusNotifierWatcher on a connection of its own,
// records every item that registers, and says whether a host shows icons, announcing each change
// as a real watcher does. It answers from a thread of its own, as a watcher in another process
// would, so a call that waits for it on the main thread gets its answer.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* connection, bool host = true)
      : connection_(connection), host_(host) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      serve();
      g_main_loop_run(loop_);
      g_bus_unown_name(owner_id_);
      g_dbus_connection_unregister_object(connection_, object_id_);
      g_main_context_pop_thread_default(context_);
    });
    run_until([&] { return owned_.load(); });
  }
  ~FakeWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(node_);
    // Let the bus tell everyone the name is gone before the next watcher takes it.
    run_for(50ms);
  }

  // A panel starts or ends its tray: the property changes and the matching signal goes out.
  void set_host(bool host) {
    host_ = host;
    g_dbus_connection_emit_signal(
        connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
  }

  struct Registration {
    std::string service;
    std::string sender;
  };
  std::vector<Registration> registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  void serve() {
    static const char kXml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <signal name="StatusNotifierHostRegistered"/>
        <signal name="StatusNotifierHostUnregistered"/>
      </interface></node>)";
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          {
            std::lock_guard lock(self->mutex_);
            self->registrations_.push_back({service, sender});
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
           gpointer data) -> GVariant* {
          return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_.load());
        },
        nullptr,
        {}};
    object_id_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_id_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
          static_cast<FakeWatcher*>(data)->owned_ = true;
        },
        nullptr, this, nullptr);
  }

  GDBusConnection* connection_;
  std::atomic<bool> host_;
  std::atomic<bool> owned_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_id_ = 0;
  guint owner_id_ = 0;
  std::mutex mutex_;
  std::vector<Registration> registrations_;
};

struct MenuLine {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

std::string describe(const std::vector<MenuLine>& menu) {
  std::string text;
  for (const MenuLine& line : menu) {
    if (line.separator)
      text += "---\n";
    else
      text += line.label + (line.enabled ? "" : " (disabled)") + "\n";
  }
  return text;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensure_private_session_bus();
    peer_ = testing::open_peer_connection();
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    destroy_main_tray(app_);
    watcher_.reset();
    g_object_unref(peer_);
  }

  void start_watcher(bool host = true) { watcher_ = std::make_unique<FakeWatcher>(peer_, host); }

  bool host_flag() {
    bool available = false;
    app_.runtime().tray_host_available.access([&](bool& value) { available = value; });
    return available;
  }
  // The flag and the announcements the front end heard must agree; answers the flag.
  bool host_seen_as(bool expected) {
    run_until([&] { return host_flag() == expected; });
    return host_flag();
  }
  static bool is_host_announcement(const std::string& action) {
    return action == "tray-available" || action == "tray-unavailable";
  }
  // The tray actions that came from menu choices and clicks, without the host's coming and
  // going that every settings sync announces.
  static std::vector<std::string> choices(FakeApp& app) {
    std::vector<std::string> actions = app.event_actions();
    std::erase_if(actions, is_host_announcement);
    return actions;
  }
  std::vector<std::string> choices() { return choices(app_); }
  std::vector<FakeApp::Event> choice_events() {
    std::vector<FakeApp::Event> events = app_.events();
    std::erase_if(events, [](const FakeApp::Event& event) {
      return is_host_announcement(event.payload.value("action", ""));
    });
    return events;
  }
  std::vector<std::string> host_announcements() {
    std::vector<std::string> seen;
    for (const std::string& action : app_.event_actions())
      if (is_host_announcement(action)) seen.push_back(action);
    return seen;
  }

  // Creates the icon and waits until the watcher has the registration.
  void create_registered_tray() {
    start_watcher();
    ASSERT_TRUE(create_main_tray(app_).ok());
    ASSERT_TRUE(run_until([&] { return !watcher_->registrations().empty(); }));
    service_ = watcher_->registrations().back().service;
  }

  GVariant* item_property(const char* name) {
    GVariant* reply = call_and_wait(peer_, service_.c_str(), "/StatusNotifierItem",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  std::string menu_path() {
    GVariant* value = item_property("Menu");
    if (!value) return {};
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return path;
  }

  // The menu as a tray host reads it: com.canonical.dbusmenu GetLayout from the root.
  std::vector<MenuLine> read_menu() {
    std::vector<MenuLine> lines;
    const std::string path = menu_path();
    GVariant* reply =
        call_and_wait(peer_, service_.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return lines;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuLine line;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &line.id, &properties, nullptr);
      const char* text = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &text)) line.label = text;
      gboolean enabled = TRUE;
      if (g_variant_lookup(properties, "enabled", "b", &enabled)) line.enabled = enabled;
      if (g_variant_lookup(properties, "type", "&s", &text))
        line.separator = std::string(text) == "separator";
      lines.push_back(line);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return lines;
  }

  // Waits until the menu a host reads has caught up with the last rebuild.
  std::vector<MenuLine> menu_when(const std::function<bool(const std::vector<MenuLine>&)>& ready) {
    std::vector<MenuLine> menu;
    run_until([&] {
      menu = read_menu();
      return ready(menu);
    });
    return menu;
  }

  void click_menu(const std::string& label) {
    // The menu is published over the bus; on a busy machine the first read may come too early.
    const auto has_item = [&](const std::vector<MenuLine>& menu) {
      return std::any_of(menu.begin(), menu.end(), [&](auto& line) { return line.label == label; });
    };
    for (const MenuLine& line : menu_when(has_item)) {
      if (line.label != label) continue;
      GVariant* reply = call_and_wait(
          peer_, service_.c_str(), menu_path().c_str(), "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", line.id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
      run_for(100ms);
      return;
    }
    ADD_FAILURE() << "no menu item " << label;
  }

  void activate() {
    GVariant* reply =
        call_and_wait(peer_, service_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                      "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Activates the icon once, then once more after each gap, and answers when the last activation
  // went out (taken before the call, so the host's own handling lies after it). Clicks meant as
  // one double click (a last gap under the 225 ms double-click time) must reach the host within
  // that time; a loaded machine can hold a call back longer, which makes them two clicks and the
  // try another case: such a try is played out and played again, its actions cleared.
  std::chrono::steady_clock::time_point click(const std::vector<std::chrono::milliseconds>& gaps) {
    const bool quick_clicks = !gaps.empty() && gaps.back() < 225ms;
    std::chrono::steady_clock::time_point last;
    for (int attempt = 0; attempt < 5; ++attempt) {
      run_for(300ms);  // no click of an earlier try is left over
      app_.clear_events();
      const auto first = std::chrono::steady_clock::now();
      last = first;
      activate();
      for (const auto gap : gaps) {
        run_for(gap);
        last = std::chrono::steady_clock::now();
        activate();
      }
      if (!quick_clicks || std::chrono::steady_clock::now() - first < 225ms) break;
      run_for(1000ms);  // let the late try's clicks play out
    }
    return last;
  }

  // Waits for `count` click actions, which a single click sends only after its wait, then gives
  // an action that must not come its chance.
  std::vector<std::string> choices_after_clicks(std::size_t count) {
    run_until([&] { return choices().size() >= count; }, 30000ms);
    run_for(300ms);
    return choices();
  }

  void sync_settings(TrayLeftClickAction left, TrayDoubleClickAction double_click,
                     bool show_hide = false) {
    ASSERT_TRUE(sync_runtime_settings(app_, {true, left, double_click, show_hide}).ok());
  }

  FakeApp app_;
  GDBusConnection* peer_ = nullptr;
  std::unique_ptr<FakeWatcher> watcher_;
  std::string service_;
};

TEST(TrayStatusLineTest, QueuePartThenUpdatePart) {
  struct Row {
    TrayStatePayload state;
    std::string expected;
  };
  const Row rows[] = {
      {{0, 0, false, false, 0}, "Idle \u2022 No updates"},
      {{2, 5, false, false, 0}, "2 active \u2022 No updates"},
      {{0, 5, false, false, 0}, "5 failed \u2022 No updates"},
      {{0, 0, false, true, 0}, "Idle \u2022 1 updates"},
      {{0, 0, false, true, 3}, "Idle \u2022 4 updates"},
      {{0, 1, true, false, 1}, "1 failed \u2022 1 updates"},
      {{1234567, 0, false, false, 0}, "1234567 active \u2022 No updates"},
  };
  for (const Row& row : rows) EXPECT_EQ(tray_status_line(row.state), row.expected);
}

TEST_F(TrayTest, FirstMenuBeforeTheFrontEndSendsAnything) {
  create_registered_tray();
  EXPECT_EQ(describe(menu_when([](auto& menu) { return !menu.empty(); })),
            "Idle \u2022 No updates (disabled)\n---\nOpen Quick Panel\nDownload Copied URL\n"
            "Pause New Jobs\nCheck for Updates\n---\nQuit\n");
}

TEST_F(TrayTest, MenuIsRebuiltFromEverySyncAndTrayState) {
  create_registered_tray();
  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None, true);
  ASSERT_TRUE(update_tray_state(app_, {2, 5, true, true, 3}).ok());
  // No window: it counts as visible, so the item offers to hide it.
  EXPECT_EQ(describe(menu_when([](auto& menu) { return menu.size() == 9; })),
            "2 active \u2022 4 updates (disabled)\n---\nHide Quorvex\nOpen Quick Panel\n"
            "Download Copied URL\nResume Queue\nCheck for Updates\n---\nQuit\n");

  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None, false);
  EXPECT_EQ(menu_when([](auto& menu) { return menu.size() == 8; }).size(), 8u);
}

TEST_F(TrayTest, MenuChoicesBecomeTrayActions) {
  create_registered_tray();
  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None, true);
  menu_when([](auto& menu) { return menu.size() == 9; });
  for (const char* label : {"Open Quick Panel", "Download Copied URL", "Check for Updates",
                            "Pause New Jobs", "Hide Quorvex", "Idle \u2022 No updates"})
    click_menu(label);
  EXPECT_EQ(choices(), (std::vector<std::string>{"quick-download", "download-clipboard",
                                                 "check-updates", "pause-queue", "hide-window"}));
  EXPECT_TRUE(app_.exit_codes().empty());
}

TEST_F(TrayTest, PauseChoiceFollowsTheStoredFlagNotTheLabel) {
  create_registered_tray();
  // The label still reads "Pause New Jobs" (no refresh), yet the queue is paused by now.
  app_.runtime().tray_state.access([](TrayStatePayload& state) { state.queue_paused = true; });
  click_menu("Pause New Jobs");
  app_.runtime().tray_state.poison();
  click_menu("Pause New Jobs");
  EXPECT_EQ(choices(), (std::vector<std::string>{"resume-queue", "pause-queue"}));
}

TEST_F(TrayTest, QuitSetsTheExitFlagAndEndsWithCodeZero) {
  create_registered_tray();
  click_menu("Quit");
  ASSERT_TRUE(run_until([&] { return !app_.exit_codes().empty(); }));
  EXPECT_EQ(app_.exit_codes(), std::vector<int>{0});
  bool exit_flag = false;
  app_.runtime().exit_requested.access([&](bool& value) { exit_flag = value; });
  EXPECT_TRUE(exit_flag);
  EXPECT_TRUE(choices().empty());
}

TEST_F(TrayTest, QuitWithAPoisonedExitFlagDoesNothing) {
  create_registered_tray();
  app_.runtime().exit_requested.poison();
  click_menu("Quit");
  EXPECT_TRUE(app_.exit_codes().empty());
}

TEST_F(TrayTest, PoisonedLocksFailTheRefreshAndKeepTheOldMenu) {
  create_registered_tray();
  app_.runtime().tray_state.poison();
  EXPECT_EQ(update_tray_state(app_, {1, 0, false, false, 0}).error(), "Tray state lock poisoned");
  EXPECT_EQ(refresh_tray_menu(app_).error(), "Tray state lock poisoned");
  app_.runtime().runtime_settings.poison();
  EXPECT_EQ(refresh_tray_menu(app_).error(), "Runtime settings lock poisoned");
  run_for(100ms);
  const auto menu = menu_when([](auto& lines) { return !lines.empty(); });
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, "Idle \u2022 No updates");
}

TEST_F(TrayTest, FailedRefreshKeepsTheNewCountsForTheNextOne) {
  create_registered_tray();
  // A refresh that fails after storing: the settings lock breaks the build, not the store.
  FakeApp& app = app_;
  app.runtime().runtime_settings.poison();
  EXPECT_EQ(update_tray_state(app, {3, 0, false, false, 0}).error(),
            "Runtime settings lock poisoned");
  TrayStatePayload stored;
  app.runtime().tray_state.access([&](TrayStatePayload& state) { stored = state; });
  EXPECT_EQ(stored.active_downloads, 3u);
}

TEST_F(TrayTest, RefreshWithoutAnIconSucceeds) {
  EXPECT_TRUE(refresh_tray_menu(app_).ok());
  EXPECT_TRUE(update_tray_state(app_, {1, 0, false, false, 0}).ok());
}

TEST_F(TrayTest, MissingDefaultIconFailsTheCreation) {
  EXPECT_EQ(create_main_tray(app_, std::nullopt).error(), "Default app icon is unavailable");
}

TEST_F(TrayTest, NoTrayHostIsNotAFailureAndALaterHostGetsTheIcon) {
  ASSERT_TRUE(create_main_tray(app_).ok());
  start_watcher();
  ASSERT_TRUE(run_until([&] { return !watcher_->registrations().empty(); }));
  // The host goes away and a new one starts: the icon registers again.
  watcher_.reset();
  start_watcher();
  ASSERT_TRUE(run_until([&] { return !watcher_->registrations().empty(); }));
  service_ = watcher_->registrations().back().service;
  EXPECT_EQ(read_menu().size(), 8u);
}

TEST_F(TrayTest, TrayHostIsAskedAtCreationAndFollowedAfterwards) {
  // A watcher with a host before the icon exists: known at once, without turning the loop.
  start_watcher(true);
  ASSERT_TRUE(create_main_tray(app_).ok());
  EXPECT_TRUE(host_flag());
  EXPECT_TRUE(tray_host_available(app_));

  watcher_->set_host(false);
  EXPECT_FALSE(host_seen_as(false)) << "the panel's tray went away";
  watcher_->set_host(true);
  EXPECT_TRUE(host_seen_as(true)) << "and came back";
  watcher_.reset();
  EXPECT_FALSE(host_seen_as(false)) << "the watcher itself went away";
  start_watcher(false);
  run_for(200ms);
  EXPECT_FALSE(host_flag()) << "a watcher alone shows no icon";
  watcher_->set_host(true);
  EXPECT_TRUE(host_seen_as(true));
  EXPECT_EQ(host_announcements(), (std::vector<std::string>{"tray-unavailable", "tray-available",
                                                            "tray-unavailable", "tray-available"}));

  // Every settings sync tells a page that loaded after the last change.
  app_.clear_events();
  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None);
  EXPECT_EQ(host_announcements(), (std::vector<std::string>{"tray-available"}));
}

TEST_F(TrayTest, NoWatcherAtCreationMeansNoHost) {
  ASSERT_TRUE(create_main_tray(app_).ok());
  EXPECT_FALSE(tray_host_available(app_));
  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None);
  EXPECT_EQ(host_announcements(), (std::vector<std::string>{"tray-unavailable"}));
}

TEST_F(TrayTest, IconIsTheThemesByNameAndPixmapsForEveryPanelSize) {
  // The icon installed in a theme folder of the data directories, as the package puts it.
  gchar* dir = g_dir_make_tmp("quorvex-icons-XXXXXX", nullptr);
  const std::string data = dir;
  g_free(dir);
  const std::string apps = data + "/icons/hicolor/scalable/apps";
  g_mkdir_with_parents(apps.c_str(), 0755);
  g_file_set_contents((apps + "/com.tivon.quorvex.svg").c_str(), "<svg/>", -1, nullptr);
  g_setenv("XDG_DATA_DIRS", data.c_str(), TRUE);
  create_registered_tray();
  g_unsetenv("XDG_DATA_DIRS");
  std::filesystem::remove_all(data);

  GVariant* name = item_property("IconName");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(g_variant_get_string(name, nullptr), "com.tivon.quorvex");
  g_variant_unref(name);
  GVariant* theme_path = item_property("IconThemePath");
  ASSERT_NE(theme_path, nullptr);
  EXPECT_STREQ(g_variant_get_string(theme_path, nullptr), "") << "the installed theme needs none";
  g_variant_unref(theme_path);

  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(width, height);
    EXPECT_EQ(size, static_cast<gsize>(width) * height * 4) << width;
    sizes.push_back(width);
    // The smallest is the hand-drawn window icon, in network byte order.
    const auto& rgba = default_window_icon_pixels();
    if (width == 16 && size == rgba.size()) {
      for (std::size_t at = 0; at < size; at += 4) {
        ASSERT_EQ(argb[at], rgba[at + 3]) << at;
        ASSERT_EQ(argb[at + 1], rgba[at]) << at;
        ASSERT_EQ(argb[at + 2], rgba[at + 1]) << at;
        ASSERT_EQ(argb[at + 3], rgba[at + 2]) << at;
      }
    }
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
  GVariant* is_menu = item_property("ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must activate, not open the menu";
  g_variant_unref(is_menu);
}

TEST(AppIconTest, DrawsTheScalableIconsPictureAtEverySize) {
  struct Probe {
    const char* what;
    double x, y;  // in the scalable icon's 128 units
    std::array<int, 4> rgba;
  };
  const Probe probes[] = {
      {"outside the rounded corner", 1, 1, {0, 0, 0, 0}},
      {"the tile", 14, 60, {0x0f, 0x17, 0x2a, 255}},
      {"the arrow's shaft", 64, 40, {0x22, 0xd3, 0xee, 255}},
      {"the arrow's head", 64, 80, {0x22, 0xd3, 0xee, 255}},
      {"the bar", 64, 108, {0x94, 0xa3, 0xb8, 255}},
  };
  for (std::uint32_t size : {22u, 24u, 32u, 48u, 96u}) {
    const std::vector<std::uint8_t> image = render_app_icon(size);
    ASSERT_EQ(image.size(), std::size_t{size} * size * 4);
    for (const Probe& probe : probes) {
      SCOPED_TRACE(std::to_string(size) + " px, " + probe.what);
      const auto x = static_cast<std::size_t>(probe.x * size / 128);
      const auto y = static_cast<std::size_t>(probe.y * size / 128);
      const std::uint8_t* pixel = &image[(y * size + x) * 4];
      for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(pixel[channel], probe.rgba[channel], 2) << channel;
    }
  }
  // Edges are smoothed: the tile's rounded corner fades out rather than stepping.
  const std::vector<std::uint8_t> large = render_app_icon(48);
  int partial = 0;
  for (std::size_t at = 3; at < large.size(); at += 4) partial += large[at] > 0 && large[at] < 255;
  EXPECT_GT(partial, 0);
}

TEST(AppIconTest, ThemeIsFoundInstalledThenBesideTheExecutable) {
  gchar* dir = g_dir_make_tmp("quorvex-theme-XXXXXX", nullptr);
  const std::string root = dir;
  g_free(dir);
  auto place = [&](const std::string& theme_root, const char* relative) {
    const std::string file = theme_root + "/hicolor/" + relative;
    g_mkdir_with_parents(file.substr(0, file.rfind('/')).c_str(), 0755);
    g_file_set_contents(file.c_str(), "icon", -1, nullptr);
  };
  const std::string exe = root + "/build/quorvex";
  const std::vector<std::string> data = {root + "/home", root + "/usr/share"};
  EXPECT_FALSE(find_app_icon_theme(exe, data)) << "nowhere: hosts take the pixmaps";
  place(root + "/build/icons", "scalable/apps/com.tivon.quorvex.svg");
  place(root + "/usr/share/icons", "48x48/apps/other.png");
  auto found = find_app_icon_theme(exe, data);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->theme_path, root + "/build/icons") << "a build carries its own theme";
  place(root + "/usr/share/icons", "48x48/apps/com.tivon.quorvex.png");
  found = find_app_icon_theme(exe, data);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->theme_path, "") << "installed, the theme finds it by name";
  std::filesystem::remove_all(root);
}

TEST(TrayIconConversionTest, MismatchedImageConvertsToNothing) {
  EXPECT_TRUE(platform::rgba_to_network_argb({2, 2, std::vector<std::uint8_t>(15)}).empty());
  EXPECT_EQ(platform::rgba_to_network_argb({1, 1, {1, 2, 3, 4}}),
            (std::vector<std::uint8_t>{4, 1, 2, 3}));
}

// Clicks: each row sends activations with the given gaps, then expects the tray actions, the
// last of them within [earliest, latest] after the last activation. A double click's action
// must come before a single click's wait could have ended.
TEST_F(TrayTest, ClickTiming) {
  using ms = std::chrono::milliseconds;
  struct Row {
    const char* name;
    TrayLeftClickAction left;
    TrayDoubleClickAction double_click;
    std::vector<ms> gaps;  // before each activation after the first
    std::vector<std::string> actions;
    ms earliest, latest;
  };
  const auto Quick = TrayLeftClickAction::QuickPanel;
  const auto Open = TrayLeftClickAction::OpenApp;
  const auto NoClick = TrayLeftClickAction::None;
  const auto NoDouble = TrayDoubleClickAction::None;
  const auto OpenDouble = TrayDoubleClickAction::OpenApp;
  const Row rows[] = {
      {"quick panel waits for a double click",
       Quick,
       NoDouble,
       {},
       {"quick-download"},
       225ms,
       1000ms},
      {"open app", Open, NoDouble, {}, {"open-app"}, 225ms, 1000ms},
      {"none does nothing", NoClick, NoDouble, {}, {}, 0ms, 0ms},
      {"second click supersedes the first",
       Quick,
       NoDouble,
       {100ms},
       {"quick-download"},
       225ms,
       1000ms},
      {"double click opens at once and cancels the single",
       Quick,
       OpenDouble,
       {100ms},
       {"open-app"},
       0ms,
       200ms},
      {"double click works with left click none",
       NoClick,
       OpenDouble,
       {100ms},
       {"open-app"},
       0ms,
       200ms},
      {"slow clicks are two single clicks",
       Open,
       OpenDouble,
       {400ms},
       {"open-app", "open-app"},
       225ms,
       1000ms},
  };
  create_registered_tray();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sync_settings(row.left, row.double_click);
    const auto last = click(row.gaps);
    EXPECT_EQ(choices_after_clicks(row.actions.size()), row.actions);
    const auto events = choice_events();
    if (events.empty()) continue;
    EXPECT_GE(events.back().at - last, row.earliest);
    EXPECT_LE(events.back().at - last, row.latest);
  }
}

TEST_F(TrayTest, ClickGenerationOnlyAdvancesForClicksThatWait) {
  create_registered_tray();
  sync_settings(TrayLeftClickAction::None, TrayDoubleClickAction::None);
  activate();
  EXPECT_EQ(next_tray_click_generation(app_), 1u) << "a click with no action takes no generation";
  on_tray_icon_event(app_, TrayPointerEvent::LeftPress);
  on_tray_icon_event(app_, TrayPointerEvent::LeftDoubleClick);
  EXPECT_EQ(next_tray_click_generation(app_), 3u) << "a double click advances it";
  run_for(300ms);
  EXPECT_TRUE(choices().empty());
}

TEST_F(TrayTest, PoisonedLocksFallBackToTheSafeClickActions) {
  create_registered_tray();
  // Settings lock: a click acts as the quick panel, a double click as none.
  sync_settings(TrayLeftClickAction::OpenApp, TrayDoubleClickAction::OpenApp);
  app_.runtime().runtime_settings.poison();
  click({100ms});
  EXPECT_EQ(choices_after_clicks(1), std::vector<std::string>{"quick-download"});

  // Generation lock: single clicks never count as current, double clicks still act.
  FakeApp other;
  ASSERT_TRUE(sync_runtime_settings(other, {false, TrayLeftClickAction::QuickPanel,
                                            TrayDoubleClickAction::OpenApp, false})
                  .ok());
  other.runtime().tray_click_generation.poison();
  EXPECT_EQ(next_tray_click_generation(other), 0u);
  on_tray_icon_event(other, TrayPointerEvent::LeftRelease);
  on_tray_icon_event(other, TrayPointerEvent::LeftDoubleClick);
  run_for(400ms);
  EXPECT_EQ(choices(other), std::vector<std::string>{"open-app"});
}

// An App that counts every call the host's tray code makes into it.
class WatchedApp : public FakeApp {
 public:
  RuntimeState& runtime() override {
    ++calls;
    return FakeApp::runtime();
  }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    ++calls;
    FakeApp::emit(event, payload);
  }
  std::atomic<int> calls{0};
};

// A single click's thread reaches its App when its wait is over, on a busy machine long after:
// the tray's end waits for the App's waiting clicks, current or stale, so nothing reaches the App
// after it. (A test's App that went first had the thread jump to whatever its memory held.)
TEST_F(TrayTest, TheTraysEndWaitsForItsWaitingClicks) {
  struct Row {
    const char* name;
    bool poisoned_generation;
    std::vector<std::string> actions;
  };
  const Row rows[] = {
      {"the last click acts", false, {"quick-download"}},
      {"a stale click ends without acting", true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WatchedApp app;
    ASSERT_TRUE(sync_runtime_settings(app, {false, TrayLeftClickAction::QuickPanel,
                                            TrayDoubleClickAction::OpenApp, false})
                    .ok());
    if (row.poisoned_generation) app.runtime().tray_click_generation.poison();
    for (int click = 0; click < 3; ++click) on_tray_icon_event(app, TrayPointerEvent::LeftRelease);
    destroy_main_tray(app);
    const int calls = app.calls;
    EXPECT_EQ(choices(app), row.actions) << "the clicks had played out";
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(app.calls, calls) << "a click reached the App after the tray's end";
  }
}

class TrayWithWindowTest : public TrayTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::TestDisplay::ensure());
    TrayTest::SetUp();
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_show(GTK_WIDGET(window_));
    app_.set_main_window(window_);
  }
  void TearDown() override {
    TrayTest::TearDown();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  GtkWindow* window_ = nullptr;
};

TEST_F(TrayWithWindowTest, ShowHideLabelFollowsTheWindowCommands) {
  create_registered_tray();
  sync_settings(TrayLeftClickAction::QuickPanel, TrayDoubleClickAction::None, true);
  auto third_label = [&] {
    return menu_when([](auto& menu) { return menu.size() == 9; }).at(2).label;
  };
  EXPECT_EQ(third_label(), "Hide Quorvex");
  ASSERT_TRUE(hide_main_window_to_tray(app_).ok());
  EXPECT_EQ(third_label(), "Show Quorvex");
  click_menu("Show Quorvex");

  // Shown again behind the menu's back: the label is stale, the choice is not.
  gtk_widget_show(GTK_WIDGET(window_));
  click_menu("Show Quorvex");
  EXPECT_EQ(choices(), (std::vector<std::string>{"open-app", "hide-window"}));

  ASSERT_TRUE(restore_main_window(app_).ok());
  EXPECT_EQ(third_label(), "Hide Quorvex");
}

bool iconified(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gtk_widget_get_visible(GTK_WIDGET(window)) && gdk_window &&
         (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

TEST_F(TrayWithWindowTest, WindowHiddenInATrayThatGoesAwayComesBackMinimised) {
  create_registered_tray();
  ASSERT_TRUE(tray_host_available(app_));
  ASSERT_TRUE(hide_main_window_to_tray(app_).ok());
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_)));

  watcher_.reset();
  EXPECT_TRUE(run_until([&] { return iconified(window_); }))
      << "without a tray the hidden window would be out of reach";
}

}  // namespace
}  // namespace quorvex
