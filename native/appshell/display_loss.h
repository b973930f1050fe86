#pragma once

#include <functional>

namespace quorvex {

// Calls `lost` once when the connection to the X display breaks (the server ended or crashed),
// right where Xlib finds it broken, and then ends the process there with code 1. GDK's own end of
// the process on the spot would leave the tools running, and nothing may go on instead: GDK, GTK
// and WebKit cannot work with a connection that has gone, and at their next use of it they end
// the process on a trap of GLib's (GDK's keymap) or a fault in Xlib. Main thread only, after GTK
// has opened the display; nothing on another windowing system.
void on_display_lost(std::function<void()> lost);

}  // namespace quorvex
