/*
 * Installs and updates managed tools by sending each tool id to its updater and turning the
 * outcomes into replies. download_tools first makes sure the bin folder exists. It then runs each
 * distinct requested id once, in request order, passing a nightly flag only for yt-dlp and ffmpeg,
 * and sums the per-tool results into a summary. update_tool_at_path targets one named folder after
 * checking three things: the folder exists, the id is in the managed-tool table, and the folder is
 * the bin folder or already holds the tool's primary executable.
 */
#include "commands/tool_install.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "commands/tool_updaters.h"
#include "commands/tools.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"

namespace quorvex {
namespace {

bool is_nightly(const std::optional<std::string>& channel) {
  // Any channel other than exactly "nightly", including none, selects the stable build.
  return channel && *channel == "nightly";
}

// Runs the updater of a known tool id; none for an id outside the table.
std::optional<Status> run_updater(App& app, const std::string& tool, const std::string& dir,
                                  bool nightly) {
  if (tool == "yt-dlp") return update_ytdlp_at(app, dir, nightly);
  if (tool == "ffmpeg") return update_ffmpeg_at(app, dir, nightly);
  // aria2 and deno take no nightly flag, so a channel given for them has no effect.
  if (tool == "aria2") return update_aria2_at(app, dir);
  if (tool == "deno") return update_deno_at(app, dir);
  return std::nullopt;
}

std::optional<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath resolves links, "." and "..", so two spellings of one folder compare equal; a path
  // that can't be resolved gives none.
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// The bin folder itself, or a folder where the tool's primary executable already is.
bool may_write_tool_into(const std::string& dir, const ManagedTool& tool) {
  // When the app paths can't be resolved, the bin-folder test is skipped and only the
  // existing-executable test remains.
  auto paths = resolve_app_paths_unchecked();
  const auto dir_real = canonical(dir);
  // Comparing canonical forms accepts a link to the bin folder as the bin folder; an unresolvable
  // dir never matches, because dir_real must be present.
  if (paths && dir_real && canonical(paths.value().bin_dir) == dir_real) return true;
  struct stat info;
  const std::string primary = join_path(dir, tool.file_names.front());
  // The primary file must be a regular file once links are followed; a folder with that name does
  // not qualify.
  return ::stat(primary.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "1 tool", "2 tools".
std::string tools_counted(std::size_t count) {
  return fmt::format("{} tool{}", count, count == 1 ? "" : "s");
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const ToolResult& result) {
  json = nlohmann::ordered_json{
      {"tool", result.tool}, {"success", result.success}, {"message", result.message}};
}

void to_json(nlohmann::ordered_json& json, const ToolBatchResult& batch) {
  json = nlohmann::ordered_json{{"results", batch.results},
                                {"summary", batch.summary},
                                {"allSucceeded", batch.all_succeeded}};
}

std::string batch_summary(std::size_t succeeded, std::size_t total) {
  const std::size_t failed = total - succeeded;
  // This case comes first because with total 0, succeeded == total would otherwise read "0 tools
  // completed successfully".
  if (total == 0) return "No tools were selected";
  if (succeeded == total) return tools_counted(succeeded) + " completed successfully";
  // For example, 0 of 3 succeeded gives "All 3 tools failed", while 2 of 3 reaches the last line
  // as "2 succeeded, 1 failed".
  if (succeeded == 0) return "All " + tools_counted(failed) + " failed";
  return fmt::format("{} succeeded, {} failed", succeeded, failed);
}

Result<ToolBatchResult> download_tools(
    App& app, const std::vector<std::string>& tools,
    const std::optional<std::map<std::string, std::string>>& channels) {
  auto bin = ensure_bin_dir();
  if (!bin) return bin.failure();
  const std::string& bin_dir = bin.value();

  ToolBatchResult batch;
  std::vector<std::string> seen;
  for (const std::string& tool : tools) {
    // Ids after the first of the same name are skipped, so ["ffmpeg","ffmpeg"] runs one update and
    // yields one result.
    if (std::find(seen.begin(), seen.end(), tool) != seen.end()) continue;
    seen.push_back(tool);
    std::optional<std::string> channel;
    // A missing map or a missing key leaves channel empty, which means stable.
    if (channels && (tool == "yt-dlp" || tool == "ffmpeg")) {
      const auto found = channels->find(tool);
      if (found != channels->end()) channel = found->second;
    }
    const auto outcome = run_updater(app, tool, bin_dir, is_nightly(channel));
    if (!outcome) {
      // An id no updater handles still gets a failed entry, so results line up with the distinct
      // requested ids.
      batch.results.push_back({tool, false, "Unknown tool: " + tool});
    } else if (*outcome) {
      batch.results.push_back({tool, true, "Installed successfully"});
    } else {
      batch.results.push_back({tool, false, outcome->error()});
    }
  }
  const auto succeeded = static_cast<std::size_t>(std::count_if(
      batch.results.begin(), batch.results.end(), [](const ToolResult& r) { return r.success; }));
  batch.summary = batch_summary(succeeded, batch.results.size());
  // An empty tools list gives all_succeeded true together with "No tools were selected".
  batch.all_succeeded = succeeded == batch.results.size();
  return batch;
}

Result<std::string> update_tool_at_path(App& app, const std::string& tool,
                                        const std::string& dest_dir,
                                        const std::optional<std::string>&,
                                        const std::optional<std::string>& channel) {
  struct stat info;
  // Only existence is tested here; whether the path is a usable folder is left to the write test
  // and the updater.
  if (::stat(dest_dir.c_str(), &info) != 0) return fail("Directory does not exist: " + dest_dir);
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unknown tool: " + tool);
  if (!may_write_tool_into(dest_dir, *managed)) {
    return fail(fmt::format(
        "Refusing to update {} in {}: it is neither the app's bin folder nor a folder that holds "
        "{}",
        tool, dest_dir, managed->file_names.front()));
  }
  const auto outcome = run_updater(app, tool, dest_dir, is_nightly(channel));
  if (!*outcome) return outcome->failure();
  return fmt::format("{} updated at {}", tool, dest_dir);
}

Result<nlohmann::ordered_json> download_tools_command(App& app, const Args& args) {
  return reply_value(download_tools(app, args.texts("tools"), args.text_map_or_null("channels")));
}

Result<nlohmann::ordered_json> update_tool_at_path_command(App& app, const Args& args) {
  return reply_value(update_tool_at_path(app, args.text("tool"), args.text("destDir"),
                                         args.text_or_null("variant"),
                                         args.text_or_null("channel")));
}

}  // namespace quorvex
