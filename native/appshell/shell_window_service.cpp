// The window service: what the front end may ask of the main window (visibility, state, sizes
// and positions in device pixels), and the taskbar progress.

#include <gtk/gtk.h>

#include <algorithm>
#include <set>

#include "appshell/shell_service_call.h"

namespace quorvex::shell_service {

namespace {

// Fails with a message when the app has no main window, as the windowless host's main_window()
// returns null.
Result<GtkWindow*> main_window(ServiceCall& call) {
  GtkWindow* window = call.app.main_window();
  if (!window) return fail("Main window is unavailable");
  return window;
}

// Before the widget has a GdkWindow, every state flag reads as clear, so the window counts as
// neither minimized nor fullscreen.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

}  // namespace

// One handler serves every window getter in the table: the text after '|' picks the answer, so
// "plugin:window|title" answers "title". Sizes and positions are GTK's logical pixels times the
// widget's scale factor, so an 800x600 window at scale 2 reports 1600x1200.
Result<json> window_getter(ServiceCall& call) {
  TRY_ASSIGN(window, main_window(call));
  const std::string getter = call.command.substr(call.command.find('|') + 1);
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);
  if (getter == "is_visible") return json(bool(gtk_widget_get_visible(widget)));
  if (getter == "is_focused") return json(bool(gtk_window_is_active(window)));
  if (getter == "is_maximized") return json(bool(gtk_window_is_maximized(window)));
  if (getter == "is_minimized")
    return json(bool(window_state(window) & GDK_WINDOW_STATE_ICONIFIED));
  if (getter == "is_fullscreen")
    return json(bool(window_state(window) & GDK_WINDOW_STATE_FULLSCREEN));
  if (getter == "is_resizable") return json(bool(gtk_window_get_resizable(window)));
  if (getter == "is_decorated") return json(bool(gtk_window_get_decorated(window)));
  // GTK keeps the scale as an integer; it is answered as a number such as 2.0.
  if (getter == "scale_factor") return json(double(scale));
  if (getter == "title") {
    const char* title = gtk_window_get_title(window);
    // A window without a title answers an empty string, not null.
    return json(title ? title : "");
  }
  if (getter == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return json{{"width", width * scale}, {"height", height * scale}};
  }
  // Outer size and position come from the frame extents; without a GdkWindow the rectangle stays
  // zero, so both read 0.
  GdkRectangle frame{0, 0, 0, 0};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  if (getter == "outer_size")
    return json{{"width", frame.width * scale}, {"height", frame.height * scale}};
  if (getter == "outer_position") return json{{"x", frame.x * scale}, {"y", frame.y * scale}};
  // The client area's origin on screen; it stays 0,0 when there is no GdkWindow.
  if (getter == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  // A name routed here that matches no getter fails like an unknown command.
  return fail("Command " + call.command + " not found");
}

// The taskbar progress of this desktop: the Unity launcher-entry signal, which docks and panels
// that show progress listen for, and which the others ignore.
Result<json> window_set_progress_bar(ServiceCall& call) {
  TRY_ASSIGN(status, call.read.text("status"));
  static const std::set<std::string> kStatuses = {"none", "normal", "indeterminate", "paused",
                                                  "error"};
  // Any other status fails with a problem naming the "status" argument.
  if (!kStatuses.count(status)) return call.read.problem("status", "unknown progress status");
  double progress = 0;
  // Progress is optional and 0 when absent; values outside 0 to 100 are clamped, so 150 becomes
  // 100 and -5 becomes 0.
  if (const json* value = call.read.find("progress")) {
    if (!value->is_number()) return call.read.problem("progress", "expected a number");
    progress = std::clamp(value->get<double>(), 0.0, 100.0);
  }
  // Without a session bus there is no dock to tell, and asking GLib for one would start a
  // stray bus daemon.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return json(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("Failed to set the taskbar progress: " + std::string(error->message));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // The launcher entry takes a fraction, so a progress of 40 is sent as 0.4.
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress / 100.0));
  // Only "none" hides the bar; every other status shows it with the same fraction.
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(status != "none"));
  std::string app_uri = "application://" + call.services.identity().identifier + ".desktop";
  // A null destination broadcasts the signal to every listener on the bus.
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, "/com/tivon/quorvex/LauncherEntry", "com.canonical.Unity.LauncherEntry",
          "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error))
    return fail("Failed to set the taskbar progress: " + std::string(error->message));
  // Flushed so the signal is sent before the bus reference is released at return.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return json(nullptr);
}

}  // namespace quorvex::shell_service
