#pragma once

#include "app.h"
#include "result.h"

namespace quorvex {

enum class MainWindowEvent { CloseRequested };

// The handler the setup hook attaches to the window "main". Returns true when it consumed the
// event (a close request turned into hiding the window in the tray).
bool on_main_window_event(App& app, MainWindowEvent event);

// The window forms. Sizes and positions handed in and saved are physical pixels of the whole
// window, frame included; all of these run on the main thread.
Status restore_main_window(App& app);
Status show_quick_download_window(App& app);
Status hide_main_window_to_tray(App& app);
Result<bool> is_main_window_visible(App& app);

}  // namespace quorvex
