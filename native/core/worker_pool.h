#pragma once

#include <functional>

namespace quorvex {

// Kinds of blocking work, each run on threads of its own, so that however many jobs of one kind
// hang or crawl, no other kind waits behind them: a pile of trickling transfers cannot hold up a
// version lookup, a probe or an install, and nothing holds up pausing a download. A lane runs up
// to 128 jobs at once and later ones wait their turn, except the transfers' lane, which starts a
// thread for every transfer (each ends within its own time limits, and a transfer that waited
// for another to finish would not), and the text files' lane, which runs one job at a time.
enum class Lane {
  Quick,      // answers within moments: renames, deletes, starting and killing tools, desktop
              // services
  Transfers,  // the page's HTTP transfers: form posts, media and thumbnail downloads
  ToolRuns,   // tools run to completion: probes, version checks, pip
  Tools,      // tool installs, release lookups and the application's update
  Files,      // long file work: ZIP exports, copying a picked tool, install detection
  TextFiles,  // reads and writes of whole text files (the state files among them), one at a time
              // in the order they were called, as they ran on the window's thread before: a
              // write and a later read or write of the same file never pass each other
};

// Runs `job` on a worker thread of its lane (the quick one when none is named), first come first
// served. The workers live as long as the process; nothing waits for a job or cancels it.
void spawn_task(Lane lane, std::function<void()> job);
void spawn_task(std::function<void()> job);

// Runs fn on the main thread (the owner of the default GLib main context): at once when called
// there, else from the event loop. GTK, WebKit and JSC are touched only through this.
void run_on_main_thread(std::function<void()> fn);

}  // namespace quorvex
