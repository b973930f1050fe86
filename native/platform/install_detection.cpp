/*
 * Decides whether a dpkg package installed a given executable, and reads the AppImage path from
 * the environment. The dpkg database may be the running system's or one unpacked below another
 * root. package_holds_executable resolves the query program and the executable first. It then runs
 * one dpkg-query whose output gives the package state on the first line and its files after it.
 * Only listed files with the same name as the executable get their paths resolved and compared.
 */
#include "platform/install_detection.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "platform/child_process.h"

namespace quorvex::platform {
namespace {

std::optional<std::string> canonical(const std::string& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved.string();
}

std::optional<std::string> find_query_program(const std::string& program) {
  // An absolute name is used as it stands, without checking that it exists.
  if (program.starts_with('/')) return program;
  const char* search_path = std::getenv("PATH");
  return find_executable_on_path(program, search_path ? search_path : "");
}

std::string below_root(const std::string& root, const std::string& path) {
  // Root "/tmp/r/" and path "/usr/bin/q" give "/tmp/r/usr/bin/q"; a root of "" or "/" leaves the
  // path unchanged.
  if (root.empty() || root == "/") return path;
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + path;
}

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool package_holds_executable(const PackageDatabase& database, const std::string& package,
                              const std::string& executable) {
  const auto program = find_query_program(database.query_program);
  const auto target = canonical(executable);
  if (!program || !target) return false;
  // One query answers both questions: the package's state, then its files one a line, each
  // line indented by a blank.
  auto run = run_child(*program,
                       {"--admindir=" + below_root(database.root, "/var/lib/dpkg"), "-W",
                        "-f=${db:Status-Status}\\n${db-fsys:Files}", package},
                       {{"LC_ALL", "C"}}, database.time_limit_ms);
  // A failed start, a timeout, death by signal and a non-zero exit all answer false.
  if (!run || run.value().timed_out || !WIFEXITED(run.value().wait_status) ||
      WEXITSTATUS(run.value().wait_status) != 0)
    return false;

  const std::string& output = run.value().stdout_bytes;
  size_t line_end = output.find('\n');
  // The first line must be exactly "installed"; any other state, or empty output, answers false.
  if (output.substr(0, line_end) != "installed") return false;
  const std::string_view name = file_name_of(*target);
  while (line_end != std::string::npos) {
    const size_t start = line_end + 1;
    line_end = output.find('\n', start);
    std::string_view entry = std::string_view(output).substr(
        start, line_end == std::string::npos ? std::string::npos : line_end - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    // Only entries named like the executable can be it, or a link to it; the rest need no look.
    if (!entry.starts_with('/') || file_name_of(entry) != name) continue;
    // Both sides are compared after resolving links. A file listed under /bin therefore matches
    // the executable at /usr/bin when one links to the other.
    if (canonical(below_root(database.root, std::string(entry))) == target) return true;
  }
  return false;
}

std::optional<std::string> running_appimage() {
  const char* image = std::getenv("APPIMAGE");
  // An unset or relative value counts as not running from an image.
  if (!image || image[0] != '/') return std::nullopt;
  return std::string(image);
}

}  // namespace quorvex::platform
