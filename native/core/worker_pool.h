#pragma once

#include <functional>

namespace quorvex {

// Runs blocking work (task commands) on worker threads, first come first served; a job never
// waits for another to finish while fewer than 128 run. The workers live as long as the process;
// nothing waits for a job or cancels it.
void spawn_task(std::function<void()> job);

// Runs fn on the main thread (the owner of the default GLib main context): at once when called
// there, else from the event loop. GTK, WebKit and JSC are touched only through this.
void run_on_main_thread(std::function<void()> fn);

}  // namespace quorvex
