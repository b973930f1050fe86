/*
 * Carries out the main window actions. Restoring presents the app's main window when one exists.
 * The quick download, tray hiding and visibility calls answer with failures.
 */
#include "windows.h"

#include <gtk/gtk.h>

namespace quorvex {

// Placeholder until the window forms land.
bool on_main_window_event(App&, MainWindowEvent) { return false; }

Status restore_main_window(App& app) {
  GtkWindow* window = app.main_window();
  // Without a window there is nothing to present, so a failure is returned.
  if (!window) return fail("Main window is unavailable");
  gtk_window_present(window);
  return {};
}

Status show_quick_download_window(App&) {
  return fail("show_quick_download_window is not implemented yet");
}
Status hide_main_window_to_tray(App&) {
  return fail("hide_main_window_to_tray is not implemented yet");
}
Result<bool> is_main_window_visible(App&) {
  return fail("is_main_window_visible is not implemented yet");
}

}  // namespace quorvex
