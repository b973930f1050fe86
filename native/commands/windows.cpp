#include "commands/windows.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "commands/runtime.h"
#include "commands/tray.h"

namespace quorvex {
namespace {

// Physical pixels of the inner (client) area, as the window's configuration counts them.
constexpr int kCompactWidth = 420;
constexpr int kCompactHeight = 540;
constexpr int kFullWidth = 1000;
constexpr int kFullHeight = 600;
// An outer size within 40 pixels of the compact one means the window is compact already, so
// entering the compact form again must not overwrite the full form's saved geometry.
constexpr int kCompactLimitWidth = kCompactWidth + 40;
constexpr int kCompactLimitHeight = kCompactHeight + 40;

constexpr char kResizableFrameKey[] = "quorvex-frame-resizable";
constexpr char kFixedFrameKey[] = "quorvex-frame-fixed";
constexpr char kHiddenOuterKey[] = "quorvex-outer-when-hidden";
constexpr char kHiddenMaximisedKey[] = "quorvex-maximised-when-hidden";

// Everything below works in GDK's logical pixels; only the edges of this module convert to
// physical ones with the window's scale factor.
struct Frame {
  int left = 0, right = 0, top = 0, bottom = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

template <class T>
void keep_on_window(GtkWindow* window, const char* key, const T& value) {
  g_object_set_data_full(G_OBJECT(window), key, new T(value),
                         [](gpointer data) { delete static_cast<T*>(data); });
}

template <class T>
const T* kept_on_window(GtkWindow* window, const char* key) {
  return static_cast<const T*>(g_object_get_data(G_OBJECT(window), key));
}

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

bool is_mapped(GtkWindow* window) {
  return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_window(GTK_WIDGET(window));
}

const char* frame_key(bool resizable) { return resizable ? kResizableFrameKey : kFixedFrameKey; }

// The window manager's frame around the client area. It can only be measured while the window
// is mapped, and it differs between a resizable and a fixed window (no resize handle), so the
// last measurement of each kind is kept. Restoring a saved outer size needs the resizable one,
// or the window would grow by its frame on every quick-panel round trip.
void measure_frame(GtkWindow* window) {
  if (!is_mapped(window)) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkRectangle outer;
  gdk_window_get_frame_extents(gdk_window, &outer);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  const Frame frame{x - outer.x, outer.x + outer.width - x - gdk_window_get_width(gdk_window),
                    y - outer.y, outer.y + outer.height - y - gdk_window_get_height(gdk_window)};
  if (frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0)
    keep_on_window(window, frame_key(gtk_window_get_resizable(window)), frame);
}

Frame known_frame(GtkWindow* window, bool resizable) {
  if (const Frame* kept = kept_on_window<Frame>(window, frame_key(resizable))) return *kept;
  if (const Frame* other = kept_on_window<Frame>(window, frame_key(!resizable))) return *other;
  return {};
}

Rect outer_rect(GtkWindow* window) {
  if (is_mapped(window)) {
    measure_frame(window);
    GdkRectangle outer;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &outer);
    return {outer.x, outer.y, outer.width, outer.height};
  }
  if (const Rect* kept = kept_on_window<Rect>(window, kHiddenOuterKey)) return *kept;
  // Never shown with a frame: GTK's own idea of the window is the best there is.
  const Frame frame = known_frame(window, gtk_window_get_resizable(window));
  Rect rect;
  gtk_window_get_position(window, &rect.x, &rect.y);
  gtk_window_get_size(window, &rect.width, &rect.height);
  rect.width += frame.left + frame.right;
  rect.height += frame.top + frame.bottom;
  return rect;
}

// A hidden window reports no geometry of its own, so the one it had when it was hidden stands in.
void hide_window(GtkWindow* window) {
  if (is_mapped(window)) {
    keep_on_window(window, kHiddenOuterKey, outer_rect(window));
    const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window)));
    keep_on_window(window, kHiddenMaximisedKey, (state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }
  gtk_widget_hide(GTK_WIDGET(window));
}

void show_window(GtkWindow* window) {
  g_object_set_data(G_OBJECT(window), kHiddenOuterKey, nullptr);
  g_object_set_data(G_OBJECT(window), kHiddenMaximisedKey, nullptr);
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  gtk_widget_realize(GTK_WIDGET(window));
  if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window)))
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window))
      return monitor;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

// Where the compact form goes, in the terms of a move with south-east gravity, which anchors the
// frame's bottom-right corner, whatever frame the window manager draws around a fixed-size
// window: that corner on the one of the work area of the window's monitor.
std::optional<std::pair<int, int>> compact_corner(GtkWindow* window) {
  GdkMonitor* monitor = monitor_of(window);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = scale_of(window);
  return std::pair{area.x + area.width - to_logical(kCompactWidth, scale),
                   area.y + area.height - to_logical(kCompactHeight, scale)};
}

// Shows the window in the form, size and place it was left in. A window hidden to the tray is
// placed anew by the window manager when it is mapped again, so it goes back where it was hidden
// from (GTK maximises it again itself); the compact form goes back to its corner.
void show_as_left(GtkWindow* window) {
  if (!gtk_window_get_resizable(window)) {
    // The window manager lets go of "on top" when the window is hidden.
    gtk_window_set_keep_above(window, TRUE);
    show_window(window);
    if (const auto corner = compact_corner(window)) {
      gtk_window_set_gravity(window, GDK_GRAVITY_SOUTH_EAST);
      gtk_window_move(window, corner->first, corner->second);
    }
    return;
  }
  const Rect* kept = kept_on_window<Rect>(window, kHiddenOuterKey);
  const std::optional<Rect> place = kept ? std::optional<Rect>(*kept) : std::nullopt;
  const bool* maximised = kept_on_window<bool>(window, kHiddenMaximisedKey);
  const bool was_maximised = maximised && *maximised;
  show_window(window);
  if (!place || was_maximised) return;
  gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
  gtk_window_move(window, place->x, place->y);
}

struct Placement {
  int width = 0, height = 0;                    // client size
  std::optional<std::pair<int, int>> position;  // outer top-left corner
};

Placement saved_placement(GtkWindow* window, const SavedWindowGeometry& saved) {
  const int scale = scale_of(window);
  const Frame frame = known_frame(window, true);
  return {std::max(1, to_logical(saved.width, scale) - frame.left - frame.right),
          std::max(1, to_logical(saved.height, scale) - frame.top - frame.bottom),
          std::pair{to_logical(saved.x, scale), to_logical(saved.y, scale)}};
}

Placement default_placement(GtkWindow* window) {
  const int scale = scale_of(window);
  Placement placement{to_logical(kFullWidth, scale), to_logical(kFullHeight, scale), {}};
  if (GdkMonitor* monitor = monitor_of(window)) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const Frame frame = known_frame(window, true);
    const int outer_width = placement.width + frame.left + frame.right;
    const int outer_height = placement.height + frame.top + frame.bottom;
    placement.position = {area.x + (area.width - outer_width) / 2,
                          area.y + (area.height - outer_height) / 2};
  }
  return placement;
}

}  // namespace

void keep_main_window_minimum(GtkWindow* window) {
  // A resizable GTK3 window takes its size request as its minimum size (and tells the window
  // manager so), which also clamps any saved or requested smaller size.
  gtk_widget_set_size_request(GTK_WIDGET(window), kMainWindowMinimumWidth,
                              kMainWindowMinimumHeight);
}

bool on_main_window_event(App& app, MainWindowEvent event) {
  if (event != MainWindowEvent::CloseRequested) return false;
  // A poisoned exit flag counts as no exit pending, a poisoned settings lock as close-to-tray
  // on: when in doubt the window goes to the tray rather than the process ending.
  bool exit_pending = false;
  app.runtime().exit_requested.access([&](bool& value) { exit_pending = value; });
  bool close_to_tray = true;
  app.runtime().runtime_settings.access(
      [&](RuntimeSettingsPayload& settings) { close_to_tray = settings.close_to_tray; });
  // The window stays until the process ends, so its page can write what it has pending first;
  // the exit hides it at once.
  if (exit_pending || !close_to_tray) {
    if (GtkWindow* window = app.main_window()) hide_window(window);
    if (!exit_pending) static_cast<void>(quit_app(app));
    return true;
  }
  // Without a tray host a hidden window could only be found again by starting the program
  // once more; it is minimised instead.
  if (!tray_host_available(app))
    static_cast<void>(minimise_main_window(app));
  else if (GtkWindow* window = app.main_window())
    hide_window(window);
  static_cast<void>(refresh_tray_menu(app));
  return true;
}

Status restore_main_window(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  gtk_window_set_keep_above(window, FALSE);
  keep_main_window_minimum(window);
  measure_frame(window);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_gravity(window, GDK_GRAVITY_NORTH_WEST);
  Placement placement;
  if (!app.runtime().saved_geometry.access([&](std::optional<SavedWindowGeometry>& saved) {
        placement = saved ? saved_placement(window, *saved) : default_placement(window);
        gtk_window_resize(window, placement.width, placement.height);
      }))
    return fail("Runtime state lock poisoned");
  show_window(window);
  // A move requested while the window is unmapped is not honoured once it has been shown
  // before (the window manager places it again), so the position follows the mapping.
  if (placement.position)
    gtk_window_move(window, placement.position->first, placement.position->second);
  gtk_window_present(window);
  return refresh_tray_menu(app);
}

Status present_main_window(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  show_as_left(window);
  gtk_window_present(window);
  return refresh_tray_menu(app);
}

Status show_quick_download_window(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  const int scale = scale_of(window);
  const Rect outer = outer_rect(window);
  const std::int64_t outer_width = std::int64_t{outer.width} * scale;
  const std::int64_t outer_height = std::int64_t{outer.height} * scale;
  if (outer_width > kCompactLimitWidth || outer_height > kCompactLimitHeight) {
    const SavedWindowGeometry geometry{
        static_cast<std::int32_t>(outer.x * scale), static_cast<std::int32_t>(outer.y * scale),
        static_cast<std::uint32_t>(outer_width), static_cast<std::uint32_t>(outer_height)};
    if (!app.runtime().saved_geometry.access(
            [&](std::optional<SavedWindowGeometry>& saved) { saved = geometry; }))
      return fail("Runtime state lock poisoned");
  }

  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  // A window that is not resizable takes its minimum size request as its size under GTK3, so
  // the compact size is pinned as that request too; the full form lets go of it again.
  const int width = to_logical(kCompactWidth, scale);
  const int height = to_logical(kCompactHeight, scale);
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
  const auto corner = compact_corner(window);
  if (!corner) {
    show_window(window);
    return fail("No monitor found for the window");
  }
  // The move goes both before the window is mapped (so a hidden window appears in the corner)
  // and after (a window shown before is placed by the window manager again when it maps).
  gtk_window_set_gravity(window, GDK_GRAVITY_SOUTH_EAST);
  gtk_window_move(window, corner->first, corner->second);
  show_window(window);
  gtk_window_move(window, corner->first, corner->second);
  gtk_window_present(window);
  return refresh_tray_menu(app);
}

Status hide_main_window_to_tray(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  if (!tray_host_available(app)) {
    if (auto minimised = minimise_main_window(app); !minimised) return minimised;
  } else {
    hide_window(window);
  }
  return refresh_tray_menu(app);
}

Status minimise_main_window(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  // The compact form is fixed in size and kept on top; minimised like that, it would come back
  // from the taskbar as a small panel holding the full page.
  if (!gtk_window_get_resizable(window)) {
    if (auto restored = restore_main_window(app); !restored) return restored;
  }
  gtk_window_iconify(window);
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
    g_object_set_data(G_OBJECT(window), kHiddenOuterKey, nullptr);
    gtk_widget_show(GTK_WIDGET(window));
  }
  return {};
}

Result<bool> is_main_window_visible(App& app) {
  GtkWindow* window = app.main_window();
  if (!window) return fail("Main window is unavailable");
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
}

Result<nlohmann::ordered_json> restore_main_window_command(App& app, const Args&) {
  return reply_null(restore_main_window(app));
}

Result<nlohmann::ordered_json> show_quick_download_window_command(App& app, const Args&) {
  return reply_null(show_quick_download_window(app));
}

Result<nlohmann::ordered_json> hide_main_window_to_tray_command(App& app, const Args&) {
  return reply_null(hide_main_window_to_tray(app));
}

Result<nlohmann::ordered_json> is_main_window_visible_command(App& app, const Args&) {
  return reply_value(is_main_window_visible(app));
}

}  // namespace quorvex
