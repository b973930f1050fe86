/*
 * Command bodies for files, folders, the shell, tool processes and HTTP transfers, each named by a
 * row of the command table. Each body reads its arguments with the same keys and kinds its row
 * declares, calls one plain function and turns the outcome into a reply: a value through
 * reply_value, a status through reply_null, and an optional answer through reply_optional. Only
 * the two tool-process bodies pass the App on, to start_app_bin_tool and kill_app_bin_tool.
 */
#include "host_service_commands.h"

#include "app_bin.h"
#include "command_args.h"
#include "file_commands.h"
#include "http.h"
#include "paths.h"
#include "shell.h"
#include "tools.h"

namespace quorvex {
namespace {

using nlohmann::json;

// Passes a failure through unchanged, turns an empty optional into JSON null and converts a
// present value with the json constructor, so T must be convertible to json. A tool that cannot be
// found therefore answers null instead of failing.
template <class T>
Result<json> reply_optional(Result<std::optional<T>> result) {
  if (!result) return result.failure();
  if (!result.value()) return json(nullptr);
  return json(*result.value());
}

}  // namespace

Result<json> resolve_app_paths_command(App&, const Args&) {
  return reply_value(resolve_app_paths());
}

Result<json> read_text_file_command(App&, const Args& args) {
  return reply_value(read_text_file(args.text("path")));
}

Result<json> write_text_file_command(App&, const Args& args) {
  return reply_null(write_text_file(args.text("path"), args.text("contents")));
}

Result<json> rename_file_command(App&, const Args& args) {
  return reply_null(rename_file(args.text("from"), args.text("to")));
}

Result<json> delete_file_command(App&, const Args& args) {
  return reply_null(delete_file(args.text("path")));
}

Result<json> open_path_command(App&, const Args& args) {
  return reply_null(open_path(args.text("path")));
}

Result<json> show_in_folder_command(App&, const Args& args) {
  return reply_null(show_in_folder(args.text("path")));
}

// The env map may be absent or null; the other three keys must be present in the kinds the
// start_app_bin_tool row declares, or decoding fails before this body runs.
Result<json> start_app_bin_tool_command(App& app, const Args& args) {
  return reply_value(start_app_bin_tool(app, args.text("sessionId"), args.text("binaryName"),
                                        args.texts("args"), args.text_map_or_null("env")));
}

Result<json> kill_app_bin_tool_command(App& app, const Args& args) {
  return reply_null(kill_app_bin_tool(app, args.u32("pid")));
}

// timeoutMs is optional, so a call without it reaches run_app_bin_tool with an empty value instead
// of failing to decode.
Result<json> run_app_bin_tool_command(App&, const Args& args) {
  return reply_value(run_app_bin_tool(args.text("binaryName"), args.texts("args"),
                                      args.text_map_or_null("env"), args.u64_or_null("timeoutMs")));
}

Result<json> post_form_for_text_command(App&, const Args& args) {
  return reply_value(post_form_for_text(args.text("url"), args.text("body"),
                                        args.text_or_null("referer"), args.text_or_null("origin"),
                                        args.text_or_null("userAgent"),
                                        args.text_or_null("acceptLanguage")));
}

// The three header overrides are optional texts; an absent one reaches download_url_to_file empty
// instead of failing to decode.
Result<json> download_url_to_file_command(App&, const Args& args) {
  return reply_null(
      download_url_to_file(args.text("url"), args.text("dest"), args.text_or_null("referer"),
                           args.text_or_null("userAgent"), args.text_or_null("acceptLanguage")));
}

Result<json> resolve_app_bin_tool_command(App&, const Args& args) {
  return reply_optional(resolve_app_bin_tool(args.text("binaryName")));
}

Result<json> get_missing_app_managed_tools_command(App&, const Args& args) {
  return reply_value(get_missing_app_managed_tools(args.texts_or_null("toolIds")));
}

Result<json> resolve_system_tool_path_command(App&, const Args& args) {
  return reply_optional(resolve_system_tool_path(args.text("tool")));
}

}  // namespace quorvex
