#include "commands/tool_staging.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/file_commands.h"
#include "commands/paths.h"
#include "commands/tool_replace.h"
#include "commands/tools.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies `source` to the target's ".new" file and puts it into place with a backup.
Status stage_copy(const std::string& source, const std::string& target) {
  auto new_path = new_file_path(target);
  if (!new_path) return new_path.failure();
  ::unlink(new_path.value().c_str());
  if (const int error = copy_file_contents(source, new_path.value(), 0755)) {
    return fail("Failed to copy file: " + os_error(error));
  }
  struct stat info;
  if (::stat(new_path.value().c_str(), &info) != 0) {
    return fail("Failed to read copied file: " + os_error(errno));
  }
  if (info.st_size == 0) {
    ::unlink(new_path.value().c_str());
    return fail("Copied file is empty");
  }
  return replace_file_with_backup(target, new_path.value());
}

}  // namespace

Result<std::string> stage_manual_tool(const std::string& tool, const std::string& source) {
  auto bin_dir = ensure_bin_dir();
  if (!bin_dir) return bin_dir.failure();
  const std::string& bin = bin_dir.value();
  struct stat info;
  if (::stat(source.c_str(), &info) != 0) return fail("Source path does not exist");
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("Source path is not a file");
  }
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unsupported tool id");
  const std::string expected = managed->file_names.front();
  const std::string actual = file_name_of(source);
  if (is_valid_utf8(actual) && !equal_ignoring_ascii_case(actual, expected)) {
    return fail(fmt::format("Expected '{}' but got '{}'. Please select the correct binary.",
                            expected, actual));
  }
  const std::string target = join_path(bin, expected);
  if (auto staged = stage_copy(source, target); !staged) return staged.failure();

  if (managed->file_names.size() > 1) {
    const std::string sidecar = managed->file_names[1];
    const std::string beside = join_path(parent_path(source), sidecar);
    if (::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (auto copied = stage_copy(beside, join_path(bin, sidecar)); !copied) {
        return fail(fmt::format("Staged {} but failed to copy sidecar {}: {}", expected, sidecar,
                                copied.error()));
      }
    }
  }
  return target;
}

Result<nlohmann::ordered_json> stage_manual_tool_command(App&, const Args& args) {
  return reply_value(stage_manual_tool(args.text("tool"), args.text("source")));
}

}  // namespace quorvex
