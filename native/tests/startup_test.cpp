/*
 * Tests the start-up commands: which launch arguments count as deep links or as the autostart
 * flag, and which theme a settings file yields. The rest cover the setup hook and a second
 * instance queueing links on the app's runtime. Queued links are also announced as
 * deep-link-received events on the HostFakeApp. Taking the queue empties it, and a poisoned queue
 * lock makes the take fail while the announcement still happens.
 */
#include "commands/startup.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/runtime.h"
#include "commands/tray.h"
#include "desktop_env.h"
#include "host_fake_app.h"
#include "temp_tree.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;
using testing::HostFakeApp;

struct LaunchRow {
  std::vector<std::string> args;
  std::vector<std::string> links;
  bool autostart;
};

TEST(LaunchArguments, LinksAndAutostartFlag) {
  const LaunchRow rows[] = {
      {{"/opt/quorvex"}, {}, false},
      {{"/opt/quorvex", "QUORVEX://Open?screen=Logs"}, {"QUORVEX://Open?screen=Logs"}, false},
      {{"quorvex://"}, {"quorvex://"}, false},  // the program-path slot counts too
      {{"x", "quorvex:/open", "quorvex:", " quorvex://a", "xquorvex://a"}, {}, false},
      {{"x", "quorvex://a", "--autostart", "QuorVex://b"}, {"quorvex://a", "QuorVex://b"}, true},
      {{"x", "--AUTOSTART"}, {}, true},
      {{"x", "--autostart=1", " --autostart", "-autostart", "--autostarts"}, {}, false},
      {{"x", "--", "--gapplication-service", "\xff\xfequorvex://"}, {}, false},
      {{"x", "QUORVEX://\xc3\xa9t\xc3\xa9"}, {"QUORVEX://\xc3\xa9t\xc3\xa9"}, false},
  };
  for (const LaunchRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(collect_launch_urls(row.args), row.links);
    EXPECT_EQ(is_autostart_launch(row.args), row.autostart);
  }
}

struct ThemeRow {
  const char* what;
  std::optional<std::string> settings;  // none: no settings file
  const char* theme;
};

// The window and the page's first frame are drawn in the stored theme; whatever the file holds,
// start-up goes on, in the setting's default where the file names no theme.
TEST(StoredTheme, ReadsTheThemeTheSettingsName) {
  // 2 << 20 is 2,097,152 padding bytes. A file that size yields system despite its valid dark
  // theme, so stored_theme refuses files that large rather than parsing them.
  const std::string huge =
      R"({"theme": "dark", "padding": ")" + std::string(2 << 20, 'x') + R"("})";
  // Only the exact strings dark, light and system pass through; anything else, including a file
  // that does not parse, yields system.
  const ThemeRow rows[] = {
      {"dark", R"({"theme": "dark", "accentColor": "teal"})", "dark"},
      {"light", R"({"theme": "light"})", "light"},
      {"system", R"({"theme": "system"})", "system"},
      {"no settings file", std::nullopt, "system"},
      {"no theme", R"({"accentColor": "teal"})", "system"},
      {"an unknown theme", R"({"theme": "dark mode"})", "system"},
      {"a theme of another kind", R"({"theme": 1})", "system"},
      {"a list", R"(["dark"])", "system"},
      {"broken JSON", R"({"theme": "dark")", "system"},
      {"a file far larger than any settings", huge, "system"},
  };
  for (const ThemeRow& row : rows) {
    SCOPED_TRACE(row.what);
    testing::TempTree tree;
    // With no settings, nothing is written, so even the state folder is never created.
    if (row.settings) tree.write("state/settings.json", *row.settings);
    EXPECT_EQ(stored_theme(tree.path("state")), row.theme);
  }
}

// The setup hook creates the real tray icon, which needs a session bus (and no more).
TEST(SetupHook, QueuesAndAnnouncesStartLinksAndMarksSetup) {
  testing::ensure_private_session_bus();
  HostFakeApp app;
  ASSERT_TRUE(setup_app(app, {"quorvex://a", "quorvex://b"}, false).ok());

  // Both start links go out in one event, in order, and stay queued for the page to take.
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "deep-link-received");
  EXPECT_EQ(app.events[0].second, json({"quorvex://a", "quorvex://b"}));
  EXPECT_EQ(take_pending_launch_urls(app).value(),
            (std::vector<std::string>{"quorvex://a", "quorvex://b"}));
  EXPECT_TRUE(startup_timings(app).value()["setupCompleteMs"].is_number_unsigned());
  // The hook made a real tray icon, so it is removed before the app goes.
  destroy_main_tray(app);
}

TEST(SetupHook, AutostartWithoutLinksAnnouncesNothing) {
  testing::ensure_private_session_bus();
  HostFakeApp app(true);
  auto status = setup_app(app, {}, true);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(take_pending_launch_urls(app).value().empty());
  EXPECT_TRUE(was_launched_from_autostart(app).value());
  destroy_main_tray(app);
}

TEST(SecondInstance, LinksAreQueuedAfterEarlierOnesAndAnnouncedAgain) {
  HostFakeApp app;
  queue_deep_links(app, {"quorvex://first"});
  // Only the links are taken from the arguments; the program path and --autostart are skipped.
  on_second_instance(app, {"/opt/quorvex", "--autostart", "quorvex://second", "quorvex://third"},
                     "/tmp");
  on_second_instance(app, {"/opt/quorvex"}, "/tmp");  // no link: no event

  // queue_deep_links announced too, so the second instance's event is at index 1 and holds only
  // its own links.
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[1].second, json({"quorvex://second", "quorvex://third"}));
  EXPECT_EQ(take_pending_launch_urls(app).value(),
            (std::vector<std::string>{"quorvex://first", "quorvex://second", "quorvex://third"}));
  // The first take emptied the queue.
  EXPECT_TRUE(take_pending_launch_urls(app).value().empty());
}

TEST(SecondInstance, PoisonedQueueStillAnnouncesLinks) {
  HostFakeApp app;
  app.runtime().launch_queue.poison();
  queue_deep_links(app, {"quorvex://a"});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(take_pending_launch_urls(app).error(), "Launch URL queue lock poisoned");
}

}  // namespace
}  // namespace quorvex
