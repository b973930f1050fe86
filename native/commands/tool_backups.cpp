/*
 * Finds, restores and deletes the ".old" companions that replacing a managed executable leaves
 * beside it. tool_backup_dirs decides which folders are searched: the bin folder first, then the
 * parents of caller-given absolute paths. Every other operation walks that list in order.
 * backup_owner admits only entries named "{executable}.old" whose stem `matches_tool_file_name`
 * and `find_managed_tool` accept, so listing and cleanup-all leave every other file alone.
 * rollback_in swaps one folder's backups in as a group, and rollback_tool stops at the first
 * folder that had any.
 */
#include "commands/tool_backups.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "commands/tool_replace.h"
#include "commands/tools.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

// Archives that downloads may leave in the bin folder, with their own download and backup
// companions.
const std::vector<std::string> kDownloadLeftovers = {
    "aria2.zip",        "aria2-update.zip",     "deno.zip", "deno-update.zip", "ffmpeg-update.zip",
    "ffmpeg-update.7z", "ffmpeg-update.tar.xz",
};

// `stat` follows symbolic links, so a link to a folder also counts as a folder here.
bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names of a folder's entries, in the order the file system lists them; none when the folder
// cannot be read.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

// The tool whose executable this backup belongs to: the name is "{executable}.old" exactly. Only
// the companions the replacement makes count, so no other file is ever touched.
const ManagedTool* backup_owner(const std::string& name) {
  // Strips the four characters of ".old" and asks for the tool owning the rest. For example,
  // "deno.old" is looked up as "deno"; a bare ".old" is looked up as an empty name.
  if (!name.ends_with(".old")) return nullptr;
  const auto tool = matches_tool_file_name(name.substr(0, name.size() - 4));
  return tool ? find_managed_tool(*tool) : nullptr;
}

// Display text "{binary} ({folder})", with the folder turned into lossy UTF-8 so that any byte
// sequence prints.
std::string item(const std::string& binary, const std::string& dir) {
  return fmt::format("{} ({})", binary, utf8_lossy(dir));
}

// An empty list gives an empty string, so a cleanup that found nothing replies just "Cleaned: ".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& entry : items) text += (text.empty() ? "" : ", ") + entry;
  return text;
}

// One binary's rollback. `aside` is where the current executable waits; `had_target` and
// `restored` record how far this step got, so `undo` reverses only what really happened.
struct Restored {
  std::string target;
  std::string backup;
  std::string aside;
  bool had_target = false;
  bool restored = false;
};

// Puts the backups of one folder back together: every current executable that has a backup is
// moved aside first, then every backup takes its place. A failure undoes the steps already taken,
// so ffmpeg and ffprobe never end up from two different builds.
Result<std::vector<std::string>> rollback_in(const std::string& dir, const ManagedTool& tool) {
  std::vector<Restored> steps;
  std::vector<std::string> names;
  // Only binaries that have a ".old" take part, and the rest stay as they are. When no binary has
  // one, the result is empty, and rollback_tool reads that as "try the next folder".
  for (const char* binary : tool.file_names) {
    Restored step{join_path(dir, binary), join_path(dir, std::string(binary) + ".old"),
                  join_path(dir, std::string(binary) + ".rollback-tmp")};
    if (!path_exists(step.backup)) continue;
    steps.push_back(step);
    names.push_back(binary);
  }
  // Best effort, with rename errors ignored. Within a step, the restored file goes back to ".old"
  // before the aside copy returns; in the other order, the second rename would overwrite the aside
  // copy.
  const auto undo = [&] {
    for (Restored& step : steps) {
      if (step.restored) ::rename(step.target.c_str(), step.backup.c_str());
      if (step.had_target && path_exists(step.aside))
        ::rename(step.aside.c_str(), step.target.c_str());
    }
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Restored& step = steps[i];
    // A backup with no current executable has nothing to move aside, so `had_target` stays false
    // and `undo` will not try to bring one back.
    if (!path_exists(step.target)) continue;
    if (::rename(step.target.c_str(), step.aside.c_str()) != 0) {
      // errno is read before `undo`, whose renames may overwrite it.
      const std::string error = os_error(errno);
      undo();
      return fail(fmt::format("Failed to move current {} aside: {}", names[i], error));
    }
    step.had_target = true;
  }
  // Restoring starts only after every current executable is aside, so a failure in the first pass
  // never touches a backup.
  for (size_t i = 0; i < steps.size(); ++i) {
    Restored& step = steps[i];
    if (::rename(step.backup.c_str(), step.target.c_str()) != 0) {
      const std::string error = os_error(errno);
      undo();
      return fail(fmt::format("Failed to restore backup for {}: {}", names[i], error));
    }
    step.restored = true;
  }
  std::vector<std::string> items;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The aside copies are deleted only once every restore has succeeded; a failed unlink here is
    // ignored.
    if (steps[i].had_target) ::unlink(steps[i].aside.c_str());
    items.push_back(item(names[i], dir));
  }
  return items;
}

}  // namespace

std::vector<std::string> tool_backup_dirs(const ExtraPaths& extra_paths) {
  std::vector<std::string> dirs;
  // Holds the component list of each folder in `dirs`, in the same order, for the repeat check.
  std::vector<std::vector<std::string>> seen;
  const auto add = [&](const std::string& dir) {
    // Compared by components, so "/a//b/" and "/a/b" are one folder.
    auto parts = path_components(dir);
    if (std::find(seen.begin(), seen.end(), parts) != seen.end()) return;
    seen.push_back(std::move(parts));
    dirs.push_back(dir);
  };
  // When the paths cannot be resolved or the bin folder is absent, the bin folder is left out
  // silently and is not treated as an error.
  if (auto paths = resolve_app_paths_unchecked(); paths && is_directory(paths.value().bin_dir)) {
    add(paths.value().bin_dir);
  }
  for (const std::string& path : extra_paths.value_or(std::vector<std::string>{})) {
    const std::string parent = parent_path(path);
    // Only absolute parents are taken, so a bare file name (empty parent) or a relative path adds
    // no folder.
    if (!parent.empty() && parent.front() == '/' && is_directory(parent)) add(parent);
  }
  return dirs;
}

// Tool ids in the order first seen across the folders, each at most once, however many backups or
// folders it has.
std::vector<std::string> list_tool_backups(const ExtraPaths& extra_paths) {
  std::vector<std::string> tools;
  for (const std::string& dir : tool_backup_dirs(extra_paths)) {
    for (const std::string& name : folder_entries(dir)) {
      const ManagedTool* tool = backup_owner(name);
      if (tool && std::find(tools.begin(), tools.end(), tool->id) == tools.end())
        tools.push_back(tool->id);
    }
  }
  return tools;
}

Result<std::string> rollback_tool(const std::string& tool, const ExtraPaths& extra_paths) {
  const auto dirs = tool_backup_dirs(extra_paths);
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unknown tool: " + tool);
  // The first folder holding any backup of the tool is rolled back and later folders are left
  // alone. A failure stops the search without trying the later folders.
  for (const std::string& dir : dirs) {
    auto items = rollback_in(dir, *managed);
    if (!items) return items.failure();
    if (!items.value().empty()) return "Rolled back: " + joined(items.value());
  }
  return fail("No backups found for " + tool);
}

Result<std::string> cleanup_tool_backup(const std::string& tool, const ExtraPaths& extra_paths) {
  const auto dirs = tool_backup_dirs(extra_paths);
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unknown tool: " + tool);
  std::vector<std::string> items;
  // Deletes the tool's ".old" files in every folder. The first failed unlink ends the call with
  // its error, and any backups already removed stay removed.
  for (const std::string& dir : dirs) {
    for (const char* binary : managed->file_names) {
      const std::string backup = join_path(dir, std::string(binary) + ".old");
      if (!path_exists(backup)) continue;
      if (::unlink(backup.c_str()) != 0) {
        return fail(fmt::format("Failed to remove {}.old: {}", binary, os_error(errno)));
      }
      items.push_back(item(binary, dir));
    }
  }
  return "Cleaned: " + joined(items);
}

std::string cleanup_all_backups(const ExtraPaths& extra_paths) {
  int count = 0;
  for (const std::string& dir : tool_backup_dirs(extra_paths)) {
    for (const std::string& name : folder_entries(dir)) {
      // Unlike the per-tool cleanup, a failure only warns on stderr and the sweep goes on; `count`
      // holds only successful removals.
      if (!backup_owner(name)) continue;
      if (::unlink(join_path(dir, name).c_str()) == 0) {
        ++count;
      } else {
        std::fprintf(stderr, "[tools] Warning: failed to remove %s: %s\n", utf8_lossy(name).c_str(),
                     os_error(errno).c_str());
      }
    }
  }
  return fmt::format("Removed {} backup file(s)", count);
}

Result<std::string> cleanup_bin_tools(const std::vector<std::string>& tools) {
  // Unlike the backup commands, this uses the checked resolution, so unresolvable paths are an
  // error. A missing bin folder, though, is a successful no-op.
  auto paths = resolve_app_paths();
  if (!paths) return paths.failure();
  const std::string& bin = paths.value().bin_dir;
  if (!is_directory(bin)) return std::string("No bin directory to clean");
  int count = 0;
  for (const std::string& id : tools) {
    const ManagedTool* tool = find_managed_tool(id);
    // Ids are checked as they are reached, so files of ids listed earlier are already gone when an
    // unknown id fails the call.
    if (!tool) return fail("Unknown tool: " + id);
    for (const char* binary : tool->file_names) {
      for (const std::string& name : {std::string(binary), std::string(binary) + ".old"}) {
        const std::string file = join_path(bin, name);
        if (!path_exists(file)) continue;
        if (::unlink(file.c_str()) != 0) {
          return fail(fmt::format("Failed to remove {}: {}", utf8_lossy(file), os_error(errno)));
        }
        ++count;
      }
      // A download cut short may have left its copy in progress; it goes uncounted.
      ::unlink(join_path(bin, std::string(binary) + ".new").c_str());
    }
  }
  // The archive leftovers and their ".new"/".old" companions go whatever tools were asked for;
  // their errors are ignored and they are not counted.
  for (const std::string& leftover : kDownloadLeftovers) {
    for (const char* companion : {"", ".new", ".old"}) {
      ::unlink(join_path(bin, leftover + companion).c_str());
    }
  }
  return fmt::format("Removed {} file(s) from bin", count);
}

Result<nlohmann::ordered_json> list_tool_backups_command(App&, const Args& args) {
  // When "extraPaths" yields no list, the search covers the bin folder alone.
  return nlohmann::ordered_json(list_tool_backups(args.texts_or_null("extraPaths")));
}

Result<nlohmann::ordered_json> rollback_tool_command(App&, const Args& args) {
  return reply_value(rollback_tool(args.text("tool"), args.texts_or_null("extraPaths")));
}

Result<nlohmann::ordered_json> cleanup_tool_backup_command(App&, const Args& args) {
  return reply_value(cleanup_tool_backup(args.text("tool"), args.texts_or_null("extraPaths")));
}

Result<nlohmann::ordered_json> cleanup_all_backups_command(App&, const Args& args) {
  return nlohmann::ordered_json(cleanup_all_backups(args.texts_or_null("extraPaths")));
}

Result<nlohmann::ordered_json> cleanup_bin_tools_command(App&, const Args& args) {
  return reply_value(cleanup_bin_tools(args.texts("tools")));
}

}  // namespace quorvex
