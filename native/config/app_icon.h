#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The name of the application's icon in the icon theme, as the package installs it
// (share/icons/hicolor/scalable/apps/com.tivon.quorvex.svg) and the desktop entry names it.
inline constexpr char kAppIconName[] = "com.tivon.quorvex";

// The application's icon drawn at `size` x `size` pixels as straight RGBA, rows top to bottom:
// the picture of the package's scalable icon, so panels of any size get a sharp image rather
// than a scaled-up 16 x 16 one.
std::vector<std::uint8_t> render_app_icon(std::uint32_t size);

// Where a tray host finds the icon by name: an empty theme path when it is installed in a theme
// folder of the data directories (the package's place), the "icons" folder beside the executable
// when a build carries its own theme there, or nothing when neither holds it.
struct IconThemeLookup {
  std::string theme_path;
};
std::optional<IconThemeLookup> find_app_icon_theme(const std::string& executable,
                                                   const std::vector<std::string>& data_dirs);

}  // namespace quorvex
