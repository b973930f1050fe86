/*
 * Keeps the launch-at-sign-in command line in memory and writes or removes the sign-in entry
 * through the platform layer. register_autostart_service must run first: it stores the running
 * executable followed by the given arguments. set_autostart_enabled(true) copies that command out
 * under the same lock and fails until it exists. Disabling and the enabled query only use the
 * entry's path, so they work without registration.
 */
#include "commands/autostart.h"

#include <mutex>
#include <optional>

#include "platform/autostart.h"
#include "platform/desktop_entry.h"

namespace quorvex {
namespace {

// Guards service_command between registration and set_autostart_enabled.
std::mutex service_mutex;
// The command line a sign-in start runs: this executable and the registered arguments.
std::optional<std::vector<std::string>> service_command;

}  // namespace

Status register_autostart_service(const std::vector<std::string>& launch_args) {
  auto executable = platform::running_executable_path();
  if (!executable) return fail("Launch at sign-in is unavailable: " + executable.error());
  std::vector<std::string> command{executable.value()};
  command.insert(command.end(), launch_args.begin(), launch_args.end());
  std::lock_guard lock(service_mutex);
  service_command = std::move(command);
  return {};
}

Result<bool> is_autostart_enabled() {
  return platform::autostart_entry_enabled(platform::autostart_entry_path());
}

Status set_autostart_enabled(bool enabled) {
  const std::string path = platform::autostart_entry_path();
  if (!enabled) return platform::remove_autostart_entry(path);
  std::optional<std::vector<std::string>> command;
  {
    std::lock_guard lock(service_mutex);
    // Copied out so the platform write below runs without holding the lock.
    command = service_command;
  }
  if (!command) return fail("Launch at sign-in is not registered");
  return platform::write_autostart_entry(path, *command);
}

Result<nlohmann::ordered_json> is_autostart_enabled_command(App&, const Args&) {
  return reply_value(is_autostart_enabled());
}

Result<nlohmann::ordered_json> set_autostart_enabled_command(App&, const Args& args) {
  return reply_null(set_autostart_enabled(args.boolean("enabled")));
}

}  // namespace quorvex
