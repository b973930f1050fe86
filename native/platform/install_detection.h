#pragma once

// What the operating system knows about how this program was installed: the Debian package
// database, and the AppImage runtime's variables.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::platform {

// The package the project's Debian package installs.
inline constexpr char kDebPackageName[] = "quorvex";

// One package database to ask: the running system's, or that of a file system unpacked below
// another folder (a throwaway root in the tests).
struct PackageDatabase {
  std::string root = "/";
  // dpkg-query itself: a full path, or a name looked up on PATH.
  std::string query_program = "dpkg-query";
  std::uint64_t time_limit_ms = 5000;
};

// Whether the installed package `package` holds the executable at `executable` (a path as seen
// from this process, below `database.root`). Links on either side are resolved before comparing,
// so a merged /usr still matches. A database that cannot be read in time, a missing dpkg-query
// and a package that is not fully installed all answer false: none of them proves the package
// installed this copy.
bool package_holds_executable(const PackageDatabase& database, const std::string& package,
                              const std::string& executable);

// The image's own path when the program runs from an AppImage (the runtime sets $APPIMAGE to
// it), else none.
std::optional<std::string> running_appimage();

}  // namespace quorvex::platform
