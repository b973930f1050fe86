#pragma once

#include <functional>

namespace quorvex {

// Runs short blocking work on worker threads, first come first served: task commands that answer
// within moments (renames, deletes, starting and killing tools) and waits on desktop services. A
// job never waits for another to finish while fewer than 128 run. The workers live as long as
// the process; nothing waits for a job or cancels it.
void spawn_task(std::function<void()> job);

// Runs work that may take minutes or hang (HTTP transfers, tool downloads, tools run to
// completion) on threads of its own, up to 128 at once; later jobs wait their turn. However many
// of these hang, work given to spawn_task never waits behind them.
void spawn_long_task(std::function<void()> job);

// Runs fn on the main thread (the owner of the default GLib main context): at once when called
// there, else from the event loop. GTK, WebKit and JSC are touched only through this.
void run_on_main_thread(std::function<void()> fn);

}  // namespace quorvex
