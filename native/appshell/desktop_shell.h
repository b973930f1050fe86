#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/app_bin.h"
#include "commands/runtime.h"
#include "config/context.h"
#include "core/app.h"

typedef struct _GtkWindow GtkWindow;

namespace quorvex {

// What start-up hands the desktop shell.
struct ShellLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> launch_links;
  bool autostart = false;
  bool automation = false;  // --automation: let WebKitWebDriver drive the window
  std::unique_ptr<RuntimeState> runtime;
  std::unique_ptr<AppBinChildren> children;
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
