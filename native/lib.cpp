/*
 * Holds the host's command table and the launch and setup path. Each bridge call is looked up by
 * name in the table, its arguments are decoded against the row's specs, and the row's body runs
 * either at once on the calling thread or on a worker task whose reply is posted back to the main
 * thread. On startup, run reads the command line once to get the launch links and the autostart
 * flag. setup_app later queues those links, and on_second_instance does the same for a later
 * launch's arguments. The queued links are shared through the runtime's launch queue.
 */
#include "lib.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <exception>

#include "app_bin.h"
#include "appshell/desktop_shell.h"
#include "autostart.h"
#include "clipboard.h"
#include "command_args.h"
#include "config/context.h"
#include "host_service_commands.h"
#include "runtime.h"
#include "toast.h"
#include "tray.h"
#include "windows.h"
#include "worker_pool.h"

namespace quorvex {

using nlohmann::json;

namespace {

// Each helper pairs a key with the ArgKind that decode_args checks it against; that kind must
// match the Args accessor the body uses for the same key.
ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }
ArgSpec text_or_null(std::string_view key) { return {key, ArgKind::TextOrNull}; }
ArgSpec texts(std::string_view key) { return {key, ArgKind::TextList}; }
ArgSpec texts_or_null(std::string_view key) { return {key, ArgKind::TextListOrNull}; }
ArgSpec text_map_or_null(std::string_view key) { return {key, ArgKind::TextMapOrNull}; }
ArgSpec boolean(std::string_view key) { return {key, ArgKind::Bool}; }
ArgSpec u32(std::string_view key) { return {key, ArgKind::U32}; }
ArgSpec u64_or_null(std::string_view key) { return {key, ArgKind::U64OrNull}; }
ArgSpec object(std::string_view key) { return {key, ArgKind::JsonObject}; }
// Stores check_payload with Decode so decoding rejects a malformed payload before the body runs.
// The body then reads the payload again through args.payload, and it must name the same decoder,
// as sync_runtime_settings_command does.
template <class T, Result<T> (*Decode)(const json&)>
ArgSpec payload(std::string_view key) {
  return {key, ArgKind::Payload, check_payload<T, Decode>};
}

// Bodies of the commands that live in this part of the host. Other modules add theirs as a
// plain function of the same shape and name it in the table below.
Result<json> startup_timings_command(App& app, const Args&) { return startup_timings(app); }

// The decoder named here is the same one the table row gives to payload, so a payload that passed
// decoding decodes again the same way.
Result<json> sync_runtime_settings_command(App& app, const Args& args) {
  return reply_null(
      sync_runtime_settings(app, args.payload("payload", decode_runtime_settings_payload)));
}

Result<json> take_pending_launch_urls_command(App& app, const Args&) {
  return reply_value(take_pending_launch_urls(app));
}

Result<json> was_launched_from_autostart_command(App& app, const Args&) {
  return reply_value(was_launched_from_autostart(app));
}

Result<json> update_tray_state_command(App& app, const Args& args) {
  return reply_null(update_tray_state(app, args.payload("payload", decode_tray_state_payload)));
}

Result<json> restore_main_window_command(App& app, const Args&) {
  return reply_null(restore_main_window(app));
}

Result<json> show_quick_download_window_command(App& app, const Args&) {
  return reply_null(show_quick_download_window(app));
}

Result<json> hide_main_window_to_tray_command(App& app, const Args&) {
  return reply_null(hide_main_window_to_tray(app));
}

Result<json> is_main_window_visible_command(App& app, const Args&) {
  return reply_value(is_main_window_visible(app));
}

// The App is unused because autostart is a per-user setting read without any window or runtime
// state.
Result<json> is_autostart_enabled_command(App&, const Args&) {
  return reply_value(is_autostart_enabled());
}

Result<json> set_autostart_enabled_command(App&, const Args& args) {
  return reply_null(set_autostart_enabled(args.boolean("enabled")));
}

Result<json> send_native_windows_toast_command(App& app, const Args& args) {
  return reply_null(
      send_native_windows_toast(app, args.payload("payload", decode_native_windows_toast_payload)));
}

// One row per command: name, where it runs, its argument keys in decoding order with their
// kinds, and its body. A module adds its body as `Result<json> x_command(App&, const Args&)`,
// declared in its header, and names it in place of nullptr.
const std::vector<CommandSpec>& table() {
  // Short aliases keep each row on a few lines: Task rows run on a worker, Inline rows run on the
  // thread that delivered the call.
  constexpr Runs T = Runs::Task;
  constexpr Runs I = Runs::Inline;
  // Built on the first call, which the language makes safe across threads, and never destroyed
  // before exit. That is why command_table's span and the spec references held by running tasks
  // stay valid. Rows whose body is nullptr still decode their arguments and then fail as not
  // implemented.
  static const std::vector<CommandSpec> commands = {
      {"update_tool_at_path",
       T,
       {text("tool"), text("destDir"), text_or_null("variant"), text_or_null("channel")},
       nullptr},
      {"rename_file", T, {text("from"), text("to")}, rename_file_command},
      {"delete_file", T, {text("path")}, delete_file_command},
      {"open_path", T, {text("path")}, open_path_command},
      {"show_in_folder", T, {text("path")}, show_in_folder_command},
      {"fetch_latest_ffmpeg_version", T, {text_or_null("channel")}, nullptr},
      {"fetch_latest_deno_version", T, {}, nullptr},
      {"fetch_latest_aria2_version", T, {}, nullptr},
      {"fetch_latest_ytdlp_version", T, {text_or_null("channel")}, nullptr},
      {"download_tools", T, {texts("tools"), text_map_or_null("channels")}, nullptr},
      {"download_and_verify_app_update",
       T,
       {text("url"), text("dest"), text("checksumUrl"), text("assetName")},
       nullptr},
      {"kill_app_bin_tool", T, {u32("pid")}, kill_app_bin_tool_command},
      {"start_app_bin_tool",
       T,
       {text("sessionId"), text("binaryName"), texts("args"), text_map_or_null("env")},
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
      {"remove_ai_api_key", I, {text("profileId")}, nullptr},
      {"export_collection_zip", I, {text("outputPath"), texts("files")}, nullptr},
      {"export_diagnostics_zip", I, {text("outputPath"), object("payload")}, nullptr},
      {"cleanup_bin_tools", I, {texts("tools")}, nullptr},
      {"cleanup_all_backups", I, {texts_or_null("extraPaths")}, nullptr},
      {"cleanup_tool_backup", I, {text("tool"), texts_or_null("extraPaths")}, nullptr},
      {"list_tool_backups", I, {texts_or_null("extraPaths")}, nullptr},
      {"upgrade_ytdlp_via_pip", I, {text_or_null("systemPath")}, nullptr},
      {"read_text_file", I, {text("path")}, read_text_file_command},
      {"write_text_file", I, {text("path"), text("contents")}, write_text_file_command},
      {"add_to_user_path", I, {}, nullptr},
      {"stage_manual_tool", I, {text("tool"), text("source")}, nullptr},
      {"resolve_system_tool_path", I, {text("tool")}, resolve_system_tool_path_command},
      {"get_install_context", I, {}, nullptr},
      {"clear_ytdlp_cache", I, {}, nullptr},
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
      {"read_text_from_clipboard", I, {}, read_text_from_clipboard_command},
      {"get_missing_app_managed_tools",
       I,
       {texts_or_null("toolIds")},
       get_missing_app_managed_tools_command},
      {"is_main_window_visible", I, {}, is_main_window_visible_command},
      {"restore_main_window", I, {}, restore_main_window_command},
      {"rollback_tool", I, {text("tool"), texts_or_null("extraPaths")}, nullptr},
      {"sync_runtime_settings",
       I,
       {payload<RuntimeSettingsPayload, decode_runtime_settings_payload>("payload")},
       sync_runtime_settings_command},
      {"copy_files_to_clipboard", I, {texts("paths")}, copy_files_to_clipboard_command},
      {"save_ai_api_key", I, {text("profileId"), text("apiKey")}, nullptr},
      {"has_ai_api_key", I, {text("profileId")}, nullptr},
  };
  // invoke_handler searches these rows in order, so if a name appeared twice the first row would
  // win.
  return commands;
}

// Decodes and runs one call on the current thread. A body that throws answers with a failure
// instead of taking the process down with it.
Result<json> execute(App& app, const CommandSpec& spec, const json& raw_args) {
  // Decoding comes before the body check, so an unimplemented command with bad arguments reports
  // the argument error. For example, remove_ai_api_key without profileId fails on the key, not as
  // not implemented.
  auto args = decode_args(spec.name, spec.args, raw_args);
  if (!args) return args.failure();
  if (!spec.body) return fail(fmt::format("{} is not implemented yet", spec.name));
  try {
    // Only exceptions derived from std::exception are caught here; their what() text follows the
    // command name, as in "rename_file failed: ...".
    return spec.body(app, args.value());
  } catch (const std::exception& error) {
    return fail(fmt::format("{} failed: {}", spec.name, error.what()));
  }
}

std::string lower_for_scheme_test(const std::string& arg) {
  // Valid UTF-8 is lowered with GLib's Unicode rules, which can change the byte length; the result
  // is used only for the prefix test and never returned to callers.
  if (g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
    g_autofree char* lowered = g_utf8_strdown(arg.data(), static_cast<gssize>(arg.size()));
    return lowered;
  }
  // Not UTF-8: only the ASCII letters can take part in the scheme test.
  std::string lowered = arg;
  // Lowers byte by byte, leaving every non-ASCII byte as it is, so an invalid string can still
  // match an ASCII scheme.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return lowered;
}

}  // namespace

// The span views the static table, so it stays valid for the life of the process.
std::span<const CommandSpec> command_table() { return table(); }

bool invoke_handler(App& app, Call call) {
  const auto& commands = table();
  auto found = std::find_if(commands.begin(), commands.end(),
                            [&](const CommandSpec& spec) { return spec.name == call.command; });
  // An unknown command returns false without calling respond; answering such a call is left to the
  // caller.
  if (found == commands.end()) return false;
  const CommandSpec& spec = *found;

  if (spec.runs == Runs::Inline) {
    // Inline rows answer before invoke_handler returns, on the same thread that delivered the
    // call.
    call.respond(execute(app, spec, call.args));
    return true;
  }
  // The app and the spec are captured by reference. The spec lives in the static table, but the
  // app must outlive every task still running. The arguments and the responder are moved in, since
  // call is not used afterwards.
  spawn_task([&app, &spec, args = std::move(call.args), respond = std::move(call.respond)] {
    // The result sits behind a shared pointer, so the posted lambda copies only the pointer, and
    // respond moves the result out when it runs on the main thread.
    auto result = std::make_shared<Result<json>>(execute(app, spec, args));
    run_on_main_thread([respond, result] { respond(std::move(*result)); });
  });
  return true;
}

std::vector<std::string> collect_launch_urls(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const std::string& arg : args)
    if (lower_for_scheme_test(arg).starts_with("quorvex://")) links.push_back(arg);
  return links;
}

bool is_autostart_launch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    // g_ascii_strcasecmp stops at the first NUL, so the size check rules out a longer argument
    // with an embedded NUL. "--AUTOSTART" counts, while "--autostart=1" and "--autostart\0x" (13
    // bytes) do not.
    return g_ascii_strcasecmp(arg.c_str(), "--autostart") == 0 && arg.size() == 11;
  });
}

void queue_deep_links(App& app, const std::vector<std::string>& links) {
  // Nothing is queued and no event is emitted for a launch without links.
  if (links.empty()) return;
  // A poisoned queue loses these links for later draining; they are still announced.
  app.runtime().launch_queue.access([&](std::vector<std::string>& queue) {
    queue.insert(queue.end(), links.begin(), links.end());
  });
  // The vector converts to a JSON array of strings, so listeners get the whole batch in one event
  // after it has been queued.
  app.emit("deep-link-received", links);
}

Status setup_app(App& app, std::vector<std::string> launch_links, bool autostart) {
  // A tray failure ends setup at once: no window handling, no queued links, no setup mark and no
  // autostart registration.
  if (auto tray = create_main_tray(app); !tray) return tray;
  // Window handling is skipped when there is no main window; the links are queued either way.
  if (GtkWindow* window = app.main_window()) {
    attach_main_window_close_handler(app, window);
    if (autostart)
      hide_window_at_startup(window);
    else
      focus_window_at_startup(window);
  }
  queue_deep_links(app, launch_links);
  mark_setup_complete(app);
  // Registers the same flag that is_autostart_launch looks for, so a launch started by the
  // autostart service comes back hidden. Its status becomes the result of setup.
  return register_autostart_service({"--autostart"});
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  // Only the links are taken from a later launch; its autostart flag and the string argument are
  // ignored, and a failed restore is not reported.
  queue_deep_links(app, collect_launch_urls(args));
  (void)restore_main_window(app);
}

int run(int argc, char** argv, const EmbeddedAssetTable& assets) {
  std::vector<std::string> args(argv, argv + argc);
  ShellLaunch launch;
  launch.launch_links = collect_launch_urls(args);
  launch.autostart = is_autostart_launch(args);
  auto start = std::chrono::steady_clock::now();
  launch.runtime = std::make_unique<RuntimeState>(start, launch.autostart);
  launch.children = std::make_unique<AppBinChildren>();
  // Unlike --autostart, this flag must match exactly, so "--Automation" does not turn it on.
  launch.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  launch.context = create_context_on_thread(assets);
  // Moved last, because the links, the autostart flag and the automation test above all read args.
  launch.argv = std::move(args);
  return run_desktop_shell(std::move(launch));
}

}  // namespace quorvex
