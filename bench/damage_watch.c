// Watches an X display for repaints, from outside every program on it: one line per damaged
// rectangle of the root window, "<wall-clock seconds> <x> <y> <width> <height>". Without a
// compositing manager every window draws straight into the root window's pixels, so its damage
// is every repaint of every window on the display, whatever toolkit drew it.
//
// Usage: damage_watch (on $DISPLAY; prints "ready" once it listens, then runs until killed)

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <time.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "damage_watch: cannot open the display\n");
    return 2;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "damage_watch: the display has no DAMAGE extension\n");
    return 2;
  }
  XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != event_base + XDamageNotify) continue;
    const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld.%06ld %d %d %d %d\n", (long long)now.tv_sec, now.tv_nsec / 1000, damage->area.x,
           damage->area.y, damage->area.width, damage->area.height);
    // Flushed per line: the reader times the repaints while they happen.
    fflush(stdout);
  }
}
