#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/context.h"
#include "core/app.h"
#include "core/result.h"
#include "core/runtime_state.h"

typedef struct _GtkWindow GtkWindow;

namespace quorvex {

// The work of the commands that only the shell knows when to start: start-up wires these, so
// that the shell starts that work without including the commands.
struct ShellHooks {
  // The setup hook: runs once on the main thread after the window "main" exists; a failure ends
  // the process.
  std::function<Status(App&, std::vector<std::string> launch_links, bool autostart)> setup;
  // A later launch handed over by the single-instance service: its arguments and folder.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
      second_instance;
  // The main window's close button; true keeps the window open.
  std::function<bool(App&)> close_requested;
  // Ends the tools the commands started, on the way out of the process; blocks until they have
  // gone (at most their grace time). Runs on a worker thread.
  std::function<void(App&)> end_tools;
};

// What start-up hands the desktop shell.
struct ShellLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> launch_links;
  bool autostart = false;
  bool automation = false;  // --automation: let WebKitWebDriver drive the window
  std::unique_ptr<RuntimeState> runtime;
  // Shared, so that the shell holds the children without knowing their type.
  std::shared_ptr<AppBinChildren> children;
  // The API host the page asks for the application's newest release.
  std::string release_api_url;
  // The stored theme ("light", "dark" or "system"), which the window and the page's first frame
  // are drawn in before the page has read the settings.
  std::string theme = "system";
  ShellHooks hooks;
  ApplicationContext context;
};

// Runs the single-instance application: the first process opens the window "main" and runs the
// event loop; a later one hands its arguments over and ends with 0. Returns the exit code.
int run_desktop_shell(ShellLaunch launch);

// Window behaviour the setup hook asks for.
void attach_main_window_close_handler(App& app, GtkWindow* window);
void hide_window_at_startup(GtkWindow* window);
void focus_window_at_startup(GtkWindow* window);

}  // namespace quorvex
