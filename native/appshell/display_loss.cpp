// Kept apart because <gdk/gdkx.h> brings Xlib's macros (None, Status, Bool), which collide with
// names elsewhere in the host.

#include "appshell/display_loss.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvex {

namespace {

std::function<void()>& lost_handler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

// Xlib calls the process-wide handler first, then the display's exit handler, and goes on only
// when both return. GDK's own handler ends the process.
int note_io_error(Display*) { return 0; }

// Runs inside a call of GDK's into Xlib, which is never returned to.
void end_without_display(Display*, void*) {
  lost_handler()();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  lost_handler() = std::move(lost);
  XSetIOErrorHandler(note_io_error);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), end_without_display, nullptr);
}

}  // namespace quorvex
