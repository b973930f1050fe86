#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"
#include "platform/install_detection.h"

namespace quorvex {

// How this copy of the program was installed, as the update check and the support texts need it.
struct InstallContext {
  std::string installer_type;  // "deb", "appimage", "portable" or "unknown"
  std::string install_scope;   // "machine", "user", "portable" or "unknown"
  std::optional<std::string> install_dir;
  std::optional<std::string> uninstall_command;
  std::optional<std::string> detected_from;
  std::optional<std::string> registry_key;

  bool operator==(const InstallContext&) const = default;
};

// All six keys, always, in this order; a missing value is null.
void to_json(nlohmann::ordered_json& json, const InstallContext& context);

// What detection looks at. The command fills it from the running process; tests from a prepared
// tree.
struct InstallProbe {
  std::string executable;  // the running executable's absolute path
  platform::PackageDatabase database;
  std::optional<std::string> appimage;  // the AppImage this copy runs from
};

// The portable marker beside the executable decides first, then the package database, then the
// AppImage runtime; otherwise the copy is of an unknown kind.
InstallContext detect_install_context(const InstallProbe& probe);

// The file system an executable belongs to: "/" for the package's place, or the folder a package
// was installed below (dpkg --root), whose own database then answers for that copy.
std::string file_system_root_of(const std::string& executable);

// The same for the running process; fails only when its executable's path cannot be read.
Result<InstallContext> detect_install_context();

// Bridge body: runs on a worker, as it may wait for the package database.
Result<nlohmann::ordered_json> get_install_context_command(App& app, const Args& args);

}  // namespace quorvex
