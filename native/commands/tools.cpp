/*
 * Finds the managed tools' executables, both in the application's bin folder and on the system
 * PATH. Every lookup is driven by the MANAGED_TOOLS table, where each tool's first file name is
 * its primary binary. The bin folder comes from `resolve_app_paths`, and whether a file is there
 * is decided with `stat`. The `_command` bodies decode the bridge arguments and wrap each result
 * as a reply.
 */
#include "commands/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {

// The order matters: with no ids given, missing tools are reported in this order, and only the
// first file name of each is checked or searched for.
const std::vector<ManagedTool> MANAGED_TOOLS = {
    {"yt-dlp", {"yt-dlp"}},
    {"ffmpeg", {"ffmpeg", "ffprobe"}},
    {"aria2", {"aria2c"}},
    {"deno", {"deno"}},
};

const ManagedTool* find_managed_tool(const std::string& id) {
  for (const ManagedTool& tool : MANAGED_TOOLS) {
    if (id == tool.id) return &tool;
  }
  return nullptr;
}

std::optional<std::string> matches_tool_file_name(const std::string& name) {
  for (const ManagedTool& tool : MANAGED_TOOLS) {
    for (const char* file_name : tool.file_names) {
      if (name == file_name) return std::string(tool.id);
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>> resolve_app_bin_tool(const AppPaths& paths,
                                                        const std::string& binary_name) {
  // Trimmed first, so " yt-dlp " looks up "yt-dlp". The separator set below is built with length 3
  // so the NUL byte is in it; a plain literal would end at the NUL.
  const std::string name(trim_unicode_whitespace(binary_name));
  // Only a plain file name may be looked up, so no name can reach outside the bin folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return fail("Invalid tool binary name");
  }
  const std::string candidate = join_path(paths.bin_dir, name);
  struct stat info;
  // `stat` follows links. A missing entry, a folder or a failing `stat` all answer none, not a
  // failure.
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(candidate);
}

Result<std::optional<std::string>> resolve_app_bin_tool(const std::string& binary_name) {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  auto found = resolve_app_bin_tool(paths.value(), binary_name);
  // Failures and "not there" pass through as they are; only a found path is made valid UTF-8 for
  // the reply.
  if (!found || !found.value()) return found;
  return std::optional<std::string>(utf8_lossy(*found.value()));
}

Result<std::string> ensure_bin_dir() {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  const std::string& bin = paths.value().bin_dir;
  struct stat info;
  // Creation is tried only when `stat` fails, whatever the reason.
  if (::stat(bin.c_str(), &info) != 0) {
    // A nonzero return is an OS error code, and its text alone becomes the failure.
    if (const int error = create_directories(bin)) return fail(os_error(error));
  }
  return bin;
}

Result<std::vector<std::string>> get_missing_app_managed_tools(
    const std::optional<std::vector<std::string>>& tool_ids) {
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  std::vector<std::string> ids;
  if (tool_ids) {
    ids = *tool_ids;
  } else {
    for (const ManagedTool& tool : MANAGED_TOOLS) ids.emplace_back(tool.id);
  }
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    const ManagedTool* tool = find_managed_tool(id);
    // One unknown id fails the whole call, even after other ids were checked. A repeated id is
    // reported once per repeat.
    if (!tool) return fail("Unsupported managed tool id: " + id);
    struct stat info;
    const std::string primary = join_path(paths.value().bin_dir, tool->file_names.front());
    // Only the primary binary counts, so ffmpeg without ffprobe is not missing. Any entry of that
    // name, of any kind, counts as present.
    if (::stat(primary.c_str(), &info) != 0) missing.push_back(id);
  }
  return missing;
}

Result<std::optional<std::string>> resolve_system_tool_path(const std::string& tool) {
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unknown tool: " + tool);
  // An unset PATH is searched as an empty one.
  const char* search_path = std::getenv("PATH");
  auto found = find_executable_on_path(managed->file_names.front(), search_path ? search_path : "");
  // Not found is none; only an unknown tool id is a failure.
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(utf8_lossy(*found));
}

Result<nlohmann::ordered_json> resolve_app_bin_tool_command(App&, const Args& args) {
  return reply_optional(resolve_app_bin_tool(args.text("binaryName")));
}

Result<nlohmann::ordered_json> get_missing_app_managed_tools_command(App&, const Args& args) {
  // A missing "toolIds" argument means every tool.
  return reply_value(get_missing_app_managed_tools(args.texts_or_null("toolIds")));
}

Result<nlohmann::ordered_json> resolve_system_tool_path_command(App&, const Args& args) {
  return reply_optional(resolve_system_tool_path(args.text("tool")));
}

}  // namespace quorvex
