#include "commands/command_table.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <exception>
#include <map>

#include "commands/ai_keys.h"
#include "commands/app_bin.h"
#include "commands/app_update.h"
#include "commands/autostart.h"
#include "commands/clipboard.h"
#include "commands/collection_zip.h"
#include "commands/command_args.h"
#include "commands/diagnostics.h"
#include "commands/file_system_commands.h"
#include "commands/http.h"
#include "commands/install_context.h"
#include "commands/paths.h"
#include "commands/runtime.h"
#include "commands/shell.h"
#include "commands/system_tools.h"
#include "commands/toast.h"
#include "commands/tool_backups.h"
#include "commands/tool_environment.h"
#include "commands/tool_install.h"
#include "commands/tool_staging.h"
#include "commands/tool_versions.h"
#include "commands/tools.h"
#include "commands/tray.h"
#include "commands/windows.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/worker_pool.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
ArgSpec text_or_null(std::string_view key) { return {key, ArgKind::TextOrNull}; }
ArgSpec texts(std::string_view key) { return {key, ArgKind::TextList}; }
ArgSpec texts_or_null(std::string_view key) { return {key, ArgKind::TextListOrNull}; }
ArgSpec text_map_or_null(std::string_view key) { return {key, ArgKind::TextMapOrNull}; }
ArgSpec boolean(std::string_view key) { return {key, ArgKind::Bool}; }
ArgSpec boolean_or_null(std::string_view key) { return {key, ArgKind::BoolOrNull}; }
ArgSpec u32(std::string_view key) { return {key, ArgKind::U32}; }
ArgSpec u64_or_null(std::string_view key) { return {key, ArgKind::U64OrNull}; }
// Any JSON value at all; only a missing key fails.
ArgSpec any_json(std::string_view key) { return {key, ArgKind::Payload}; }
template <class T, Result<T> (*Decode)(const json&)>
ArgSpec payload(std::string_view key) {
  return {key, ArgKind::Payload, check_payload<T, Decode>};
}

// One row per command: name, where it runs, its argument keys in decoding order with their
// kinds, and its body. A module adds its body as `Result<json> x_command(App&, const Args&)`,
// declared in its header, and names it in place of nullptr.
const std::vector<CommandSpec>& table() {
  constexpr Runs T = Runs::Task;
  constexpr Runs I = Runs::Inline;
  static const std::vector<CommandSpec> commands = {
      {"update_tool_at_path",
       T,
       {text("tool"), text("destDir"), text_or_null("variant"), text_or_null("channel")},
       update_tool_at_path_command},
      {"rename_file",
       T,
       {text("from"), text("to"), boolean_or_null("noReplace"), boolean_or_null("keepFrom")},
       rename_file_command},
      {"delete_file", T, {text("path")}, delete_file_command},
      {"open_path", T, {text("path")}, open_path_command},
      {"show_in_folder", T, {text("path")}, show_in_folder_command},
      {"fetch_latest_ffmpeg_version",
       T,
       {text_or_null("channel")},
       fetch_latest_ffmpeg_version_command},
      {"fetch_latest_deno_version", T, {}, fetch_latest_deno_version_command},
      {"fetch_latest_aria2_version", T, {}, fetch_latest_aria2_version_command},
      {"fetch_latest_ytdlp_version",
       T,
       {text_or_null("channel")},
       fetch_latest_ytdlp_version_command},
      {"download_tools", T, {texts("tools"), text_map_or_null("channels")}, download_tools_command},
      {"download_and_verify_app_update",
       T,
       {text("url"), text("dest"), text("checksumUrl"), text("assetName")},
       download_and_verify_app_update_command},
      {"kill_app_bin_tool", T, {u32("pid")}, kill_app_bin_tool_command},
      {"start_app_bin_tool",
       T,
       {text("sessionId"), text("binaryName"), texts("args"), text_map_or_null("env"),
        text_or_null("cwd")},
       start_app_bin_tool_command},
      {"run_app_bin_tool",
       T,
       {text("binaryName"), texts("args"), text_map_or_null("env"), u64_or_null("timeoutMs")},
       run_app_bin_tool_command},
      {"post_form_for_text",
       T,
       {text("url"), text("body"), text_or_null("referer"), text_or_null("origin"),
        text_or_null("userAgent"), text_or_null("acceptLanguage")},
       post_form_for_text_command},
      {"download_url_to_file",
       T,
       {text("url"), text("dest"), text_or_null("referer"), text_or_null("userAgent"),
        text_or_null("acceptLanguage")},
       download_url_to_file_command},
      {"remove_ai_api_key", I, {text("profileId")}, remove_ai_api_key_command},
      // A folder of videos is gigabytes to compress; never on the window's thread.
      {"export_collection_zip",
       T,
       {text("outputPath"), texts("files")},
       export_collection_zip_command},
      // Compressing a long log can take a while; never on the window's thread.
      {"export_diagnostics_zip",
       T,
       {text("outputPath"), any_json("payload")},
       export_diagnostics_zip_command},
      {"cleanup_bin_tools", I, {texts("tools")}, cleanup_bin_tools_command},
      {"cleanup_all_backups", I, {texts_or_null("extraPaths")}, cleanup_all_backups_command},
      {"cleanup_tool_backup",
       I,
       {text("tool"), texts_or_null("extraPaths")},
       cleanup_tool_backup_command},
      {"list_tool_backups", I, {texts_or_null("extraPaths")}, list_tool_backups_command},
      // pip runs for tens of seconds: on a worker, never on the window's thread.
      {"upgrade_ytdlp_via_pip", T, {text_or_null("systemPath")}, upgrade_ytdlp_via_pip_command},
      // A state file of tens of megabytes takes a while to read or write, and the window's
      // thread would draw no frame meanwhile: they run on a thread of their own, one at a time
      // in call order (see Lane::TextFiles).
      {"read_text_file",
       T,
       {text("path"), text_or_null("version"), boolean_or_null("byAddress"),
        boolean_or_null("lines")},
       read_text_file_command},
      {"write_text_file",
       T,
       {text("path"), text("contents"), text_or_null("version"), text_or_null("base"),
        u64_or_null("from"), u64_or_null("to"), boolean_or_null("append")},
       write_text_file_command},
      {"add_to_user_path", I, {}, add_to_user_path_command},
      // Copying a picked executable of any size, then running it for its version, would hold the
      // window's thread.
      {"stage_manual_tool", T, {text("tool"), text("source")}, stage_manual_tool_command},
      {"resolve_system_tool_path", I, {text("tool")}, resolve_system_tool_path_command},
      {"get_install_context", T, {}, get_install_context_command},
      {"clear_ytdlp_cache", I, {}, clear_ytdlp_cache_command},
      {"resolve_app_bin_tool", I, {text("binaryName")}, resolve_app_bin_tool_command},
      {"resolve_app_paths", I, {}, resolve_app_paths_command},
      {"send_native_windows_toast",
       I,
       {payload<NativeWindowsToastPayload, decode_native_windows_toast_payload>("payload")},
       send_native_windows_toast_command},
      {"take_pending_launch_urls", I, {}, take_pending_launch_urls_command},
      {"set_autostart_enabled", I, {boolean("enabled")}, set_autostart_enabled_command},
      {"was_launched_from_autostart", I, {}, was_launched_from_autostart_command},
      {"is_autostart_enabled", I, {}, is_autostart_enabled_command},
      {"hide_main_window_to_tray", I, {}, hide_main_window_to_tray_command},
      {"show_quick_download_window", I, {}, show_quick_download_window_command},
      {"update_tray_state",
       I,
       {payload<TrayStatePayload, decode_tray_state_payload>("payload")},
       update_tray_state_command},
      {"startup_timings", I, {}, startup_timings_command},
      {"read_text_from_clipboard",
       I,
       {u64_or_null("afterChange")},
       read_text_from_clipboard_command,
       hold_for_clipboard_change},
      {"get_missing_app_managed_tools",
       I,
       {texts_or_null("toolIds")},
       get_missing_app_managed_tools_command},
      {"is_main_window_visible", I, {}, is_main_window_visible_command},
      {"restore_main_window", I, {}, restore_main_window_command},
      {"rollback_tool", I, {text("tool"), texts_or_null("extraPaths")}, rollback_tool_command},
      {"sync_runtime_settings",
       I,
       {payload<RuntimeSettingsPayload, decode_runtime_settings_payload>("payload")},
       sync_runtime_settings_command},
      {"copy_files_to_clipboard", I, {texts("paths")}, copy_files_to_clipboard_command},
      {"save_ai_api_key", I, {text("profileId"), text("apiKey")}, save_ai_api_key_command},
      {"has_ai_api_key", I, {text("profileId")}, has_ai_api_key_command},
  };
  return commands;
}

// The lane of each task command (any other answers within moments). Commands of one kind run
// apart from the others, so that trickling transfers, say, never hold up a version lookup or a
// probe, and nothing holds up pausing a download, which kills its tool.
Lane lane_of(std::string_view name) {
  static const std::map<std::string_view, Lane> kLanes = {
      {"post_form_for_text", Lane::Transfers},
      {"download_url_to_file", Lane::Transfers},
      {"run_app_bin_tool", Lane::ToolRuns},
      {"upgrade_ytdlp_via_pip", Lane::ToolRuns},
      {"update_tool_at_path", Lane::Tools},
      {"fetch_latest_ffmpeg_version", Lane::Tools},
      {"fetch_latest_deno_version", Lane::Tools},
      {"fetch_latest_aria2_version", Lane::Tools},
      {"fetch_latest_ytdlp_version", Lane::Tools},
      {"download_tools", Lane::Tools},
      {"download_and_verify_app_update", Lane::Tools},
      {"export_collection_zip", Lane::Files},
      {"export_diagnostics_zip", Lane::Files},
      // It runs the picked program for up to 30 s: a tool run, not file work.
      {"stage_manual_tool", Lane::ToolRuns},
      {"get_install_context", Lane::Files},
      {"read_text_file", Lane::TextFiles},
      {"write_text_file", Lane::TextFiles},
  };
  const auto found = kLanes.find(name);
  return found == kLanes.end() ? Lane::Quick : found->second;
}

// Decodes and runs one call on the current thread. A body that throws answers with a failure
// instead of taking the process down with it.
Result<json> execute(App& app, const CommandSpec& spec, json raw_args) {
  auto args = decode_args(spec.name, spec.args, std::move(raw_args));
  if (!args) return args.failure();
  if (!spec.body) return fail(fmt::format("{} is not implemented yet", spec.name));
  try {
    return spec.body(app, args.value());
  } catch (const std::exception& error) {
    return fail(fmt::format("{} failed: {}", spec.name, error.what()));
  }
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

bool invoke_handler(App& app, Call call) {
  const auto& commands = table();
  auto found = std::find_if(commands.begin(), commands.end(),
                            [&](const CommandSpec& spec) { return spec.name == call.command; });
  if (found == commands.end()) return false;
  const CommandSpec& spec = *found;

  if (spec.runs == Runs::Inline) {
    if (spec.hold) {
      auto args = decode_args(spec.name, spec.args, call.args);
      if (args && spec.hold(app, args.value(), call.respond)) return true;
    }
    call.respond(execute(app, spec, std::move(call.args)));
    return true;
  }
  auto job = [&app, &spec, args = std::move(call.args),
              respond = std::move(call.respond)]() mutable {
    auto result = std::make_shared<Result<json>>(execute(app, spec, std::move(args)));
    run_on_main_thread([respond, result] { respond(std::move(*result)); });
  };
  spawn_task(lane_of(spec.name), std::move(job));
  return true;
}

}  // namespace quorvex
