#pragma once

#include <functional>

namespace quorvex {

// Calls `lost` once, from the main loop, when the connection to the X display breaks (the server
// ended or crashed), where GDK and Xlib would end the process on the spot, with what the page
// has pending unwritten and the tools left running. Once the display is gone, drawing does
// nothing and the event loop goes on, so the app can still end as a quit does. Main thread only,
// after GTK has opened the display; nothing on another windowing system.
void on_display_lost(std::function<void()> lost);

}  // namespace quorvex
