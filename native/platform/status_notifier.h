#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvex::platform {

// One line of the tray menu: a plain text item, or a separator when `id` is empty.
struct TrayMenuEntry {
  std::string id;
  std::string label;
  bool enabled = true;

  static TrayMenuEntry separator() { return {}; }
  bool is_separator() const { return id.empty(); }
  bool operator==(const TrayMenuEntry&) const = default;
};

// An icon as straight RGBA bytes, rows top to bottom.
struct TrayIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The icon as a host may draw it: by name from the icon theme (with an extra theme folder to
// search, or none), else from the images, of which the host picks the size that fits its panel.
struct TrayIcon {
  std::string name;
  std::string theme_path;
  std::vector<TrayIconImage> images;
};

struct TrayHandlers {
  std::function<void(const std::string& id)> on_menu_choice;
  // The primary (left) click on the icon.
  std::function<void()> on_activate;
  // Whether a tray host now shows icons, each time that changes after `create`.
  std::function<void(bool)> on_host_changed;
};

// A tray icon on the freedesktop side: an org.kde.StatusNotifierItem exported on the session
// bus with its menu as com.canonical.dbusmenu. It registers with the tray host
// (org.kde.StatusNotifierWatcher) now and every time a host appears later; no host is not a
// failure, the icon simply shows once one starts. It also follows whether the watcher has a host
// that shows icons (IsStatusNotifierHostRegistered): a watcher alone shows nothing. Main thread
// only.
class StatusNotifierItem {
 public:
  static Result<std::unique_ptr<StatusNotifierItem>> create(const std::string& id,
                                                            const std::string& title,
                                                            const std::optional<TrayIcon>& icon,
                                                            const std::vector<TrayMenuEntry>& menu,
                                                            TrayHandlers handlers);
  ~StatusNotifierItem();

  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Replaces the whole menu; nothing of the old one is reused.
  Status set_menu(const std::vector<TrayMenuEntry>& menu);

  // The well-known name the item is registered under.
  const std::string& bus_name() const;

  // Whether a tray host shows the icon: asked of the watcher when the item is created, then
  // followed through the watcher's signals and its coming and going.
  bool host_available() const;

  struct State;

 private:
  explicit StatusNotifierItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// IconPixmap wants ARGB32 in network byte order. An image whose byte count does not match its
// size converts to nothing.
std::vector<std::uint8_t> rgba_to_network_argb(const TrayIconImage& image);

}  // namespace quorvex::platform
