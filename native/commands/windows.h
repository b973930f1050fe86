#pragma once

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

enum class MainWindowEvent { CloseRequested };

// The smallest full window, in logical pixels of the client area (the page's CSS pixels): every
// screen lays out in it, and with a window frame it still fits half of a 1366-pixel screen.
inline constexpr int kMainWindowMinimumWidth = 660;
inline constexpr int kMainWindowMinimumHeight = 540;

// Holds the full window at or above its minimum size; the quick panel pins its own size instead.
void keep_main_window_minimum(GtkWindow* window);

// The handler the setup hook attaches to the window "main". Returns true when it consumed the
// event (a close request turned into hiding the window in the tray).
bool on_main_window_event(App& app, MainWindowEvent event);

// The window forms. Sizes and positions handed in and saved are physical pixels of the whole
// window, frame included; all of these run on the main thread.
Status restore_main_window(App& app);
// Brings the window forward as the user left it, in its form, size, place and maximised state:
// shown again where it was when it was hidden to the tray, unminimised, raised and focused.
Status present_main_window(App& app);
Status show_quick_download_window(App& app);
Status hide_main_window_to_tray(App& app);
// Minimises the window in its full form, so the taskbar brings back the whole window; a hidden
// window is shown minimised. The way out of sight when no tray host would show the icon.
Status minimise_main_window(App& app);
Result<bool> is_main_window_visible(App& app);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> restore_main_window_command(App& app, const Args& args);
Result<nlohmann::ordered_json> show_quick_download_window_command(App& app, const Args& args);
Result<nlohmann::ordered_json> hide_main_window_to_tray_command(App& app, const Args& args);
Result<nlohmann::ordered_json> is_main_window_visible_command(App& app, const Args& args);

}  // namespace quorvex
