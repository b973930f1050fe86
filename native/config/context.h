#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"

namespace quorvex {

// Filled in by the access-grant module; the shell tests front-end service calls against it.
struct AccessGrant;

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Quorvex";
  double width = 1000;
  double height = 600;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // none: on in debug builds only
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  // Patterns of local files the page may show through asset:// ("*" within one path component,
  // "**" across components). $APPDATA is the per-user data folder, $EXE the executable's folder.
  std::vector<std::string> asset_scope_allow;
  std::vector<std::string> asset_scope_deny;
  std::optional<bool> require_literal_leading_dot;
};

// The application's version as the built-in configuration states it; also the tail of the
// User-Agent of the host's tool and update requests ("Quorvex/0.6.0").
inline constexpr char kAppVersion[] = "0.6.0";

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  nlohmann::ordered_json plugins;
};

struct PackageVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string text() const;
};

struct PackageInfo {
  std::string name;
  PackageVersion version;
  std::string description;
  std::string authors;
  std::string executable_name;
};

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
};

enum class PagePattern { Direct, Isolated };

struct ApplicationContext {
  AppConfiguration configuration;
  const EmbeddedAssetTable* assets = nullptr;
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package_info;
  PagePattern page_pattern = PagePattern::Direct;
  std::shared_ptr<const AccessGrant> access_grant;
  bool global_script_interface = false;
};

// The 16 x 16 RGBA application icon shown by the window and the tray.
const std::array<std::uint8_t, 16 * 16 * 4>& default_window_icon_pixels();

// The complete built-in configuration over the given front-end files.
ApplicationContext generated_context(const EmbeddedAssetTable& assets);

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. Start-up
// cannot continue without it: a failure ends the process with exit code 101.
ApplicationContext create_context_on_thread(const EmbeddedAssetTable& assets);

}  // namespace quorvex
