/*
 * Draws the application's icon as pixels from three fixed shapes, and finds an icon theme folder
 * that already holds the icon by name. render_app_icon samples colour_at, which asks the bar, then
 * the arrow polygon, then the rounded tile, so the first shape hit wins and points outside the
 * tile stay transparent. find_app_icon_theme checks the data directories before the folder beside
 * the executable, each through theme_holds_icon.
 */
#include "config/app_icon.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvex {
namespace {

// The scalable icon's picture in its own 128-unit square, topmost shape last.
struct Point {
  double x, y;
};

struct RoundedRect {
  double x, y, width, height, radius;

  // A point counts when its distance to the nearest point of the rectangle shrunk by the radius is
  // at most the radius. For kTile, the corner point (4, 4) lies about 33.9 from (28, 28), beyond
  // 24, so it is outside.
  bool contains(Point p) const {
    if (p.x < x || p.y < y || p.x > x + width || p.y > y + height) return false;
    // Within the corners only the quarter circles count.
    const double cx = std::clamp(p.x, x + radius, x + width - radius);
    const double cy = std::clamp(p.y, y + radius, y + height - radius);
    return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= radius * radius;
  }
};

constexpr std::array<Point, 7> kArrow = {
    {{56, 24}, {72, 24}, {72, 64}, {92, 64}, {64, 96}, {36, 64}, {56, 64}}};

bool in_arrow(Point p) {
  bool inside = false;
  // This is an even-odd ray test: each edge that straddles the point's height and crosses to its
  // right flips the result. The straddle check also keeps b.y - a.y from being zero.
  for (std::size_t i = 0, j = kArrow.size() - 1; i < kArrow.size(); j = i++) {
    const Point a = kArrow[i], b = kArrow[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside;
}

struct Colour {
  double r, g, b;
};

constexpr RoundedRect kTile{4, 4, 120, 120, 24};
constexpr RoundedRect kBar{26, 104, 76, 8, 4};
constexpr Colour kSlate{0x0f, 0x17, 0x2a};
constexpr Colour kCyan{0x22, 0xd3, 0xee};
constexpr Colour kGrey{0x94, 0xa3, 0xb8};

std::optional<Colour> colour_at(Point p) {
  if (kBar.contains(p)) return kGrey;
  if (in_arrow(p)) return kCyan;
  if (kTile.contains(p)) return kSlate;
  return std::nullopt;
}

bool is_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool theme_holds_icon(const std::string& theme_root) {
  static constexpr const char* kFolders[] = {"scalable", "16x16", "22x22",   "24x24",  "32x32",
                                             "48x48",    "64x64", "128x128", "256x256"};
  for (const char* folder : kFolders)
    for (const char* extension : {".svg", ".png"})
      if (is_file(theme_root + "/hicolor/" + folder + "/apps/" + kAppIconName + extension))
        return true;
  return false;
}

}  // namespace

std::vector<std::uint8_t> render_app_icon(std::uint32_t size) {
  // Each pixel is sampled on a 4 x 4 grid, so edges are smoothed as a renderer of the scalable
  // icon would smooth them.
  constexpr int kGrid = 4;
  std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4, 0);
  // Pixel coordinates map into the 128-unit picture. At size 32 the scale is 4, and the first
  // sample of pixel (0, 0) lands at (0.5, 0.5). A size of 0 leaves the vector empty and the loops
  // never run.
  const double scale = 128.0 / size;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      Colour sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < kGrid; ++sy)
        for (int sx = 0; sx < kGrid; ++sx) {
          const Point p{(x + (sx + 0.5) / kGrid) * scale, (y + (sy + 0.5) / kGrid) * scale};
          if (auto colour = colour_at(p)) {
            sum = {sum.r + colour->r, sum.g + colour->g, sum.b + colour->b};
            ++covered;
          }
        }
      // Colour is averaged over covered samples only, and coverage goes into alpha, so the colour
      // is not premultiplied. For example, 8 of 16 samples on the tile give slate with alpha
      // lround(127.5) = 128. A pixel with no covered samples keeps all four bytes at zero.
      if (covered == 0) continue;
      std::uint8_t* pixel = &rgba[(std::size_t{y} * size + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(std::lround(sum.r / covered));
      pixel[1] = static_cast<std::uint8_t>(std::lround(sum.g / covered));
      pixel[2] = static_cast<std::uint8_t>(std::lround(sum.b / covered));
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kGrid * kGrid)));
    }
  return rgba;
}

std::optional<IconThemeLookup> find_app_icon_theme(const std::string& executable,
                                                   const std::vector<std::string>& data_dirs) {
  for (const std::string& dir : data_dirs)
    if (theme_holds_icon(dir + "/icons")) return IconThemeLookup{};
  const std::size_t slash = executable.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = executable.substr(0, slash) + "/icons";
    if (theme_holds_icon(beside)) return IconThemeLookup{beside};
  }
  return std::nullopt;
}

}  // namespace quorvex
