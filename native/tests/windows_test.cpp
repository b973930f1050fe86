#include "commands/windows.h"

#include <regex>

#include "desktop_env.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::FakeApp;
using testing::run_for;
using testing::run_until;
using testing::TestDisplay;

std::string run_tool(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
               &status, nullptr);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

long find_number(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stol(match[1]);
}

// What the X server and the window manager say about a window, read with the standard X tools
// rather than through GTK, so the test does not trust the code's own view of the window.
struct XView {
  bool mapped = false;
  bool iconic = false;  // minimised: the window manager keeps it in the taskbar
  bool above = false;
  bool fixed_size = false;             // minimum and maximum size hints equal
  long min_width = 0, min_height = 0;  // the minimum size hint the window manager holds to
  long client_width = 0, client_height = 0;
  long outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;

  bool operator==(const XView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const XView& view) {
  return out << "{mapped " << view.mapped << " iconic " << view.iconic << " above " << view.above
             << " fixed " << view.fixed_size << " min " << view.min_width << "x" << view.min_height
             << " client " << view.client_width << "x" << view.client_height << " outer "
             << view.outer_x << "," << view.outer_y << " " << view.outer_width << "x"
             << view.outer_height << "}";
}

XView read_x(GtkWindow* window) {
  const std::string id =
      std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
  const std::string info = run_tool({"xwininfo", "-id", id});
  const std::string props = run_tool(
      {"xprop", "-id", id, "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "WM_NORMAL_HINTS", "WM_STATE"});
  XView view;
  view.mapped = info.find("Map State: IsViewable") != std::string::npos;
  view.iconic = props.find("window state: Iconic") != std::string::npos;
  view.above = props.find("_NET_WM_STATE_ABOVE") != std::string::npos;
  const long min_w = find_number(props, R"(minimum size: (\d+) by)");
  const long min_h = find_number(props, R"(minimum size: \d+ by (\d+))");
  view.min_width = min_w;
  view.min_height = min_h;
  view.fixed_size = min_w > 0 && min_w == find_number(props, R"(maximum size: (\d+) by)") &&
                    min_h == find_number(props, R"(maximum size: \d+ by (\d+))");
  view.client_width = find_number(info, R"(Width: (\d+))");
  view.client_height = find_number(info, R"(Height: (\d+))");
  std::smatch match;
  long left = 0, right = 0, top = 0, bottom = 0;
  if (std::regex_search(
          props, match,
          std::regex(R"(_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+))"))) {
    left = std::stol(match[1]);
    right = std::stol(match[2]);
    top = std::stol(match[3]);
    bottom = std::stol(match[4]);
  }
  view.outer_x = find_number(info, R"(Absolute upper-left X:\s+(-?\d+))") - left;
  view.outer_y = find_number(info, R"(Absolute upper-left Y:\s+(-?\d+))") - top;
  view.outer_width = view.client_width + left + right;
  view.outer_height = view.client_height + top + bottom;
  return view;
}

// Window changes travel through the X server and the window manager; wait until they show.
XView settle(GtkWindow* window, const std::function<bool(const XView&)>& expected) {
  XView view;
  const bool met = run_until([&] {
    gdk_display_sync(gdk_display_get_default());
    view = read_x(window);
    if (expected(view)) return true;
    run_for(30ms);
    return false;
  });
  if (!met) fprintf(stderr, "settle timed out: %s\n", ::testing::PrintToString(view).c_str());
  // One more look after a pause: the window manager may still be applying a later request.
  run_for(150ms);
  return read_x(window);
}

void set_tray_host(App& app, bool available) {
  app.runtime().tray_host_available.access([&](bool& value) { value = available; });
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDisplay::ensure()) << "Xvfb with openbox could not be started";
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Quorvex");
    gtk_window_set_default_size(window_, 1000, 600);
    gtk_container_add(GTK_CONTAINER(window_), gtk_label_new("page"));
    keep_main_window_minimum(window_);  // as the app's setup does
    gtk_widget_show_all(GTK_WIDGET(window_));
    app_ = std::make_unique<FakeApp>(window_);
    // The forms as they are with a tray to hide in; the tests without one say so.
    set_tray_host(*app_, true);
    settle(window_, [](const XView& view) { return view.mapped && view.outer_height > 600; });
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    run_for(50ms);
  }

  // Puts the window in full form at a known outer place and size through the window manager,
  // as a user dragging it would.
  XView place_full(int client_width, int client_height, int x, int y) {
    gtk_window_resize(window_, client_width, client_height);
    gtk_window_move(window_, x, y);
    return settle(window_, [&](const XView& view) {
      return view.mapped && view.client_width == client_width && view.outer_x == x &&
             view.outer_y == y;
    });
  }

  std::optional<SavedWindowGeometry> saved() {
    std::optional<SavedWindowGeometry> copy;
    app_->runtime().saved_geometry.access([&](auto& value) { copy = value; });
    return copy;
  }

  GtkWindow* window_ = nullptr;
  std::unique_ptr<FakeApp> app_;
};

// The compact form: fixed 420 x 540 client, on top, the frame's bottom-right corner on the
// screen's (openbox reserves no work area here).
void expect_compact_at_corner(const XView& view) {
  EXPECT_TRUE(view.mapped);
  EXPECT_TRUE(view.above);
  EXPECT_TRUE(view.fixed_size);
  EXPECT_EQ(view.client_width, 420);
  EXPECT_EQ(view.client_height, 540);
  EXPECT_EQ(view.outer_x + view.outer_width, TestDisplay::kWidth);
  EXPECT_EQ(view.outer_y + view.outer_height, TestDisplay::kHeight);
}

bool looks_compact(const XView& view) {
  return view.mapped && view.above && view.client_width == 420 &&
         view.outer_x + view.outer_width == TestDisplay::kWidth &&
         view.outer_y + view.outer_height == TestDisplay::kHeight;
}

TEST_F(WindowsTest, RestoreWithoutSavedGeometryCentresTheDefaultSize) {
  const XView before = place_full(700, 400, 10, 20);
  ASSERT_TRUE(restore_main_window(*app_).ok());
  const XView after = settle(window_, [](const XView& view) { return view.client_width == 1000; });
  EXPECT_EQ(after.client_width, 1000);
  EXPECT_EQ(after.client_height, 600);
  const long frame_width = before.outer_width - before.client_width;
  const long frame_height = before.outer_height - before.client_height;
  EXPECT_EQ(after.outer_x, (TestDisplay::kWidth - 1000 - frame_width) / 2);
  EXPECT_EQ(after.outer_y, (TestDisplay::kHeight - 600 - frame_height) / 2);
  EXPECT_FALSE(after.above);
  EXPECT_FALSE(after.fixed_size);
}

TEST_F(WindowsTest, QuickPanelRoundTripsGiveBackTheExactOuterGeometry) {
  const XView full = place_full(900, 560, 40, 30);
  ASSERT_GT(full.outer_height, full.client_height) << "the window manager drew no frame";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(show_quick_download_window(*app_).ok());
    expect_compact_at_corner(settle(window_, looks_compact));
    ASSERT_TRUE(saved().has_value());
    EXPECT_EQ(saved()->x, full.outer_x);
    EXPECT_EQ(saved()->y, full.outer_y);
    EXPECT_EQ(saved()->width, full.outer_width);
    EXPECT_EQ(saved()->height, full.outer_height);

    ASSERT_TRUE(hide_main_window_to_tray(*app_).ok());
    EXPECT_FALSE(settle(window_, [](const XView& view) { return !view.mapped; }).mapped);
    EXPECT_FALSE(is_main_window_visible(*app_).value());

    ASSERT_TRUE(restore_main_window(*app_).ok());
    const XView restored = settle(window_, [&](const XView& view) {
      return view.mapped && !view.above && view.client_width == full.client_width &&
             view.outer_x == full.outer_x;
    });
    EXPECT_EQ(restored, full);
    EXPECT_TRUE(is_main_window_visible(*app_).value());
  }
}

TEST_F(WindowsTest, EnteringTheCompactFormSavesOnlyFromALargerWindow) {
  const XView full = place_full(800, 500, 60, 70);
  const long frame_width = full.outer_width - full.client_width;
  const long frame_height = full.outer_height - full.client_height;
  struct Row {
    long outer_width, outer_height;
    bool saves;
  };
  for (const Row row : {Row{461, 300, true}, Row{300, 581, true}, Row{460, 580, false},
                        Row{420 + frame_width, 540 + frame_height, false}}) {
    SCOPED_TRACE(std::to_string(row.outer_width) + "x" + std::to_string(row.outer_height));
    ASSERT_TRUE(restore_main_window(*app_).ok());  // back to resizable
    settle(window_, [](const XView& view) { return !view.above && !view.fixed_size; });
    // The outer size alone decides, also below the full form's minimum, which the next test
    // covers; lifting it lets the rows reach sizes around the compact one.
    gtk_widget_set_size_request(GTK_WIDGET(window_), -1, -1);
    app_->runtime().saved_geometry.access([](auto& value) { value.reset(); });
    const XView before = place_full(static_cast<int>(row.outer_width - frame_width),
                                    static_cast<int>(row.outer_height - frame_height), 60, 70);
    ASSERT_EQ(before.outer_width, row.outer_width);
    ASSERT_TRUE(show_quick_download_window(*app_).ok());
    EXPECT_EQ(saved().has_value(), row.saves);
    settle(window_, [](const XView& view) { return view.client_width == 420 && view.above; });
  }
}

TEST_F(WindowsTest, TheFullFormHoldsItsMinimumSizeAndTheQuickPanelItsOwn) {
  const auto at_minimum = [](const XView& view) {
    return view.mapped && !view.above && view.client_width == kMainWindowMinimumWidth &&
           view.client_height == kMainWindowMinimumHeight;
  };
  // A saved geometry smaller than the minimum (an older version's) comes back at the minimum.
  app_->runtime().saved_geometry.access([](auto& value) {
    value = SavedWindowGeometry{50, 60, 500, 400};
  });
  ASSERT_TRUE(restore_main_window(*app_).ok());
  XView view = settle(window_, at_minimum);
  EXPECT_TRUE(at_minimum(view)) << view;
  // The window manager knows the minimum, so a drag of the frame stops there too.
  EXPECT_EQ(view.min_width, kMainWindowMinimumWidth);
  EXPECT_EQ(view.min_height, kMainWindowMinimumHeight);

  ASSERT_TRUE(show_quick_download_window(*app_).ok());
  expect_compact_at_corner(settle(window_, looks_compact));

  ASSERT_TRUE(restore_main_window(*app_).ok());
  settle(window_, [](const XView& view) { return view.mapped && !view.above; });
  gtk_window_resize(window_, 400, 300);
  view = settle(window_, at_minimum);
  EXPECT_TRUE(at_minimum(view)) << view;
  EXPECT_EQ(view.min_width, kMainWindowMinimumWidth);
}

TEST_F(WindowsTest, CompactFormAgainKeepsTheFullGeometryFromBefore) {
  const XView full = place_full(900, 500, 40, 30);
  ASSERT_TRUE(show_quick_download_window(*app_).ok());
  settle(window_, [](const XView& view) { return view.client_width == 420 && view.above; });
  ASSERT_TRUE(show_quick_download_window(*app_).ok());
  ASSERT_TRUE(saved().has_value());
  EXPECT_EQ(saved()->width, full.outer_width);
  EXPECT_EQ(saved()->x, full.outer_x);
}

TEST_F(WindowsTest, HiddenCompactFormComesBackCompactUntilRestored) {
  place_full(900, 500, 40, 30);
  ASSERT_TRUE(hide_main_window_to_tray(*app_).ok());
  settle(window_, [](const XView& view) { return !view.mapped; });
  ASSERT_TRUE(show_quick_download_window(*app_).ok());
  expect_compact_at_corner(settle(window_, looks_compact));
  ASSERT_TRUE(saved().has_value()) << "a hidden full window is still a full window";
  EXPECT_EQ(saved()->x, 40);
}

// A link handed over by a second start brings the window forward as the user left it: the same
// size and place, shown again where it was when it was in the tray, unminimised, still maximised
// or still compact, never the default size in the screen's middle.
TEST_F(WindowsTest, PresentingShowsTheWindowAsTheUserLeftIt) {
  struct Row {
    const char* name;
    std::function<void(App&)> leave;
  };
  const Row rows[] = {
      {"shown", [](App&) {}},
      {"hidden to the tray", [](App& app) { EXPECT_TRUE(hide_main_window_to_tray(app).ok()); }},
      {"minimised", [](App& app) { EXPECT_TRUE(minimise_main_window(app).ok()); }},
      {"compact", [](App& app) { EXPECT_TRUE(show_quick_download_window(app).ok()); }},
      {"compact, hidden to the tray",
       [](App& app) {
         EXPECT_TRUE(show_quick_download_window(app).ok());
         run_for(200ms);
         EXPECT_TRUE(hide_main_window_to_tray(app).ok());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(restore_main_window(*app_).ok());
    app_->runtime().saved_geometry.access([](auto& value) { value.reset(); });
    place_full(1200, 700, 0, 0);
    row.leave(*app_);
    // The window manager has dealt with how the window was left before the link comes.
    run_for(300ms);
    ASSERT_TRUE(present_main_window(*app_).ok());
    const bool compact = std::string(row.name).starts_with("compact");
    const XView after = settle(window_, [&](const XView& view) {
      return view.mapped && !view.iconic &&
             (compact ? looks_compact(view) : view.client_width == 1200 && view.outer_x == 0);
    });
    EXPECT_TRUE(after.mapped);
    EXPECT_FALSE(after.iconic);
    EXPECT_TRUE(is_main_window_visible(*app_).value());
    if (compact) {
      expect_compact_at_corner(after);
    } else {
      EXPECT_EQ(after.client_width, 1200);
      EXPECT_EQ(after.client_height, 700);
      EXPECT_EQ(after.outer_x, 0);
      EXPECT_EQ(after.outer_y, 0);
      EXPECT_FALSE(after.above);
    }
  }
}

TEST_F(WindowsTest, PresentingKeepsAMaximisedWindowMaximised) {
  place_full(900, 500, 40, 30);
  gtk_window_maximize(window_);
  const XView maximised =
      settle(window_, [](const XView& view) { return view.client_width > 1200; });
  ASSERT_GT(maximised.client_width, 1200);
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden to the tray" : "shown");
    if (hidden) {
      ASSERT_TRUE(hide_main_window_to_tray(*app_).ok());
      settle(window_, [](const XView& view) { return !view.mapped; });
    }
    ASSERT_TRUE(present_main_window(*app_).ok());
    const XView after = settle(window_, [&](const XView& view) {
      return view.mapped && view.client_width == maximised.client_width;
    });
    EXPECT_EQ(after, maximised);
    EXPECT_TRUE(gtk_window_is_maximized(window_));
  }
}

// Every close is taken: to the tray, or to the app's end, which asks the page to write what it
// has pending before the window goes with the process.
TEST_F(WindowsTest, CloseRequestFollowsTheExitFlagAndCloseToTray) {
  struct Row {
    const char* name;
    bool exit_pending, close_to_tray, poison_exit, poison_settings, asks_exit;
  };
  const Row rows[] = {
      {"close to tray", false, true, false, false, false},
      {"close to tray off", false, false, false, false, true},
      {"quit in progress", true, true, false, false, false},
      {"exit lock poisoned counts as no exit", true, true, true, false, false},
      {"settings lock poisoned counts as close to tray", false, false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeApp app(window_);
    set_tray_host(app, true);
    app.runtime().exit_requested.access([&](bool& value) { value = row.exit_pending; });
    app.runtime().runtime_settings.access(
        [&](auto& value) { value.close_to_tray = row.close_to_tray; });
    if (row.poison_exit) app.runtime().exit_requested.poison();
    if (row.poison_settings) app.runtime().runtime_settings.poison();
    gtk_widget_show(GTK_WIDGET(window_));
    EXPECT_TRUE(on_main_window_event(app, MainWindowEvent::CloseRequested));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_)));
    EXPECT_EQ(app.exit_codes(), row.asks_exit ? std::vector<int>{0} : std::vector<int>{});
  }
}

// Without a tray host, hiding would leave no way back but starting the program again: closing
// and the quick panel's hide minimise the window instead, and the compact form is left first.
TEST_F(WindowsTest, WithoutATrayHostTheWindowIsMinimisedNotHidden) {
  struct Row {
    const char* name;
    bool compact;
    std::function<void(App&)> act;
  };
  const Row rows[] = {
      {"close button", false,
       [](App& app) { EXPECT_TRUE(on_main_window_event(app, MainWindowEvent::CloseRequested)); }},
      {"hide from the full form", false,
       [](App& app) { EXPECT_TRUE(hide_main_window_to_tray(app).ok()); }},
      {"hide from the quick panel", true,
       [](App& app) { EXPECT_TRUE(hide_main_window_to_tray(app).ok()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeApp app(window_);
    set_tray_host(app, false);
    app.runtime().runtime_settings.access([](auto& value) { value.close_to_tray = true; });
    ASSERT_TRUE(restore_main_window(app).ok());
    settle(window_, [](const XView& view) { return view.mapped && !view.iconic; });
    if (row.compact) {
      ASSERT_TRUE(show_quick_download_window(app).ok());
      settle(window_, looks_compact);
    }
    row.act(app);
    EXPECT_TRUE(settle(window_, [](const XView& view) { return view.iconic; }).iconic);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_)));
    // Brought back from the taskbar, it is the whole window again.
    gtk_window_present(window_);
    const XView back = settle(window_, [](const XView& view) {
      return view.mapped && !view.iconic && !view.above && !view.fixed_size;
    });
    EXPECT_FALSE(back.iconic);
    EXPECT_FALSE(back.above);
    EXPECT_FALSE(back.fixed_size);
  }
}

TEST_F(WindowsTest, CloseBeforeTheFirstSettingsSyncEndsTheApplication) {
  EXPECT_TRUE(on_main_window_event(*app_, MainWindowEvent::CloseRequested));
  EXPECT_EQ(app_->exit_codes(), std::vector<int>{0});
}

TEST_F(WindowsTest, PoisonedSavedGeometryFailsWithItsText) {
  ASSERT_TRUE(show_quick_download_window(*app_).ok());
  settle(window_, [](const XView& view) { return view.above; });
  app_->runtime().saved_geometry.poison();

  EXPECT_EQ(restore_main_window(*app_).error(), "Runtime state lock poisoned");
  const XView after_restore =
      settle(window_, [](const XView& view) { return !view.above && !view.fixed_size; });
  EXPECT_FALSE(after_restore.above) << "always-on-top is turned off before the lock is taken";
  EXPECT_FALSE(after_restore.fixed_size);

  place_full(900, 500, 40, 30);
  EXPECT_EQ(show_quick_download_window(*app_).error(), "Runtime state lock poisoned");
  run_for(300ms);
  const XView after_quick = read_x(window_);
  EXPECT_FALSE(after_quick.above) << "nothing changes when the geometry cannot be saved";
  EXPECT_EQ(after_quick.client_width, 900);
}

TEST(WindowsWithoutWindowTest, EveryCommandNeedsTheMainWindow) {
  FakeApp app(nullptr);
  EXPECT_EQ(restore_main_window(app).error(), "Main window is unavailable");
  EXPECT_EQ(show_quick_download_window(app).error(), "Main window is unavailable");
  EXPECT_EQ(hide_main_window_to_tray(app).error(), "Main window is unavailable");
  EXPECT_EQ(is_main_window_visible(app).error(), "Main window is unavailable");
}

}  // namespace
}  // namespace quorvex
