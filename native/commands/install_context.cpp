/*
 * Works out how the running copy was installed and turns the answer into JSON. The no-argument
 * detect_install_context reads the executable's path, points the package database at the root
 * derived from that path, and hands the probe to the pure overload. That overload tries the
 * portable marker, then the package record, then the AppImage, and falls back to "unknown".
 */
#include "commands/install_context.h"

#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/utf8.h"
#include "platform/desktop_entry.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

json optional_text(const std::optional<std::string>& value) {
  // utf8_lossy keeps a path whose bytes are not valid UTF-8 representable as a JSON string.
  return value ? json(utf8_lossy(*value)) : json(nullptr);
}

// Where the package puts the program.
constexpr std::string_view kPackagedExecutable = "/usr/lib/quorvex/quorvex";

std::optional<std::string> folder_of(const std::string& path) {
  std::string dir = parent_path(path);
  // A bare name has an empty parent, which is reported as no folder rather than as "".
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace

void to_json(json& out, const InstallContext& context) {
  out = json{{"installerType", context.installer_type},
             {"installScope", context.install_scope},
             {"installDir", optional_text(context.install_dir)},
             {"uninstallCommand", optional_text(context.uninstall_command)},
             {"detectedFrom", optional_text(context.detected_from)},
             {"registryKey", optional_text(context.registry_key)}};
}

InstallContext detect_install_context(const InstallProbe& probe) {
  const std::optional<std::string> dir = folder_of(probe.executable);
  // Checked first, so a portable copy placed where a package would put it is still reported as
  // portable.
  if (dir && has_portable_marker(*dir)) {
    return {"portable", "portable", dir, std::nullopt, "portable-marker", std::nullopt};
  }
  if (platform::package_holds_executable(probe.database, platform::kDebPackageName,
                                         probe.executable)) {
    // The package record plays the part an uninstall entry plays elsewhere: its name is the key
    // the package manager knows this installation by.
    return {"deb",
            "machine",
            dir,
            std::string("apt remove ") + platform::kDebPackageName,
            "package-database",
            std::string(platform::kDebPackageName)};
  }
  if (probe.appimage) {
    // The folder is the AppImage file's own, not the running executable's.
    return {"appimage", "user", folder_of(*probe.appimage), std::nullopt, "appimage", std::nullopt};
  }
  return {"unknown",
          "unknown",
          dir,
          std::nullopt,
          dir ? std::optional<std::string>("filesystem") : std::nullopt,
          std::nullopt};
}

std::string file_system_root_of(const std::string& executable) {
  if (!executable.ends_with(kPackagedExecutable)) return "/";
  // "/srv/root/usr/lib/quorvex/quorvex" gives "/srv/root"; "/usr/lib/quorvex/quorvex" gives "",
  // which becomes "/".
  const std::string root = executable.substr(0, executable.size() - kPackagedExecutable.size());
  return root.empty() ? "/" : root;
}

Result<InstallContext> detect_install_context() {
  auto executable = platform::running_executable_path();
  if (!executable) return executable.failure();
  InstallProbe probe{executable.value(), platform::PackageDatabase{}, platform::running_appimage()};
  // Set after the probe is built, because the root is derived from probe.executable.
  probe.database.root = file_system_root_of(probe.executable);
  return detect_install_context(probe);
}

Result<json> get_install_context_command(App&, const Args&) {
  return reply_value(detect_install_context());
}

}  // namespace quorvex
