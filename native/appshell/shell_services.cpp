// The services' entry: the access grant is checked for the caller first, then the call goes to
// the service that handles its name. Each service lives in a file of its own
// (shell_*_service.cpp), sharing the call and its argument reader (shell_service_call.h).

#include "appshell/shell_services.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "appshell/shell_service_call.h"
#include "core/utf8.h"

namespace quorvex {

using json = nlohmann::ordered_json;
using shell_service::ArgReader;
using shell_service::AsyncHandler;
using shell_service::ServiceCall;
using shell_service::SyncHandler;

namespace {

struct Handler {
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

const std::unordered_map<std::string, Handler>& handlers() {
  using namespace shell_service;
  static const std::unordered_map<std::string, Handler> table = {
      {"plugin:app|name", {app_name}},
      {"plugin:app|version", {app_version}},
      {"plugin:app|identifier", {app_identifier}},
      {"plugin:fs|exists", {fs_exists}},
      {"plugin:fs|stat", {fs_stat}},
      {"plugin:fs|lstat", {fs_lstat}},
      {"plugin:fs|copy_file", {nullptr, fs_copy_file}},
      {"plugin:fs|size", {fs_size}},
      {"plugin:fs|mkdir", {fs_mkdir}},
      {"plugin:fs|read_dir", {fs_read_dir}},
      {"plugin:fs|remove", {fs_remove}},
      {"plugin:fs|read_text_file", {fs_read_text_file}},
      {"plugin:fs|read_file", {fs_read_file}},
      {"plugin:fs|write_text_file", {fs_write_text_file}},
      {"plugin:path|join", {path_join}},
      {"plugin:path|dirname", {path_dirname}},
      {"plugin:path|resolve_directory", {path_resolve_directory}},
      {"plugin:opener|open_path", {opener_open_path}},
      {"plugin:opener|open_url", {opener_open_url}},
      {"plugin:opener|reveal_item_in_dir", {nullptr, opener_reveal}},
      {"plugin:shell|spawn", {nullptr, shell_spawn}},
      {"plugin:shell|execute", {nullptr, shell_execute}},
      {"plugin:shell|kill", {shell_kill}},
      {"plugin:dialog|open", {nullptr, dialog_open}},
      {"plugin:dialog|save", {nullptr, dialog_save}},
      {"plugin:window|set_progress_bar", {window_set_progress_bar}},
      {"plugin:window|is_visible", {window_getter}},
      {"plugin:window|is_focused", {window_getter}},
      {"plugin:window|is_maximized", {window_getter}},
      {"plugin:window|is_minimized", {window_getter}},
      {"plugin:window|is_fullscreen", {window_getter}},
      {"plugin:window|is_resizable", {window_getter}},
      {"plugin:window|is_decorated", {window_getter}},
      {"plugin:window|scale_factor", {window_getter}},
      {"plugin:window|title", {window_getter}},
      {"plugin:window|inner_size", {window_getter}},
      {"plugin:window|outer_size", {window_getter}},
      {"plugin:window|inner_position", {window_getter}},
      {"plugin:window|outer_position", {window_getter}},
      {"plugin:os|platform", {os_information}},
      {"plugin:os|version", {os_information}},
      {"plugin:os|arch", {os_information}},
      {"plugin:process|exit", {process_exit}},
      {"plugin:process|restart", {process_restart}},
  };
  return table;
}

}  // namespace

ShellServices::ShellServices(const AccessGrant& grant, ScopeVariables vars,
                             std::shared_ptr<RuntimeScopes> scopes, AppIdentity identity)
    : open_url(shell_service::open_url_with_default_program),
      grant_(grant),
      vars_(std::move(vars)),
      scopes_(std::move(scopes)),
      saved_folders_(scopes_),
      identity_(std::move(identity)),
      processes_(shell_service::make_shell_process_table()),
      file_manager_(&platform::system_file_manager()) {}

ShellServices::~ShellServices() = default;

ShellServices& shell_services_for(const ApplicationContext& context) {
  static ShellServices* services = [&] {
    const AccessGrant& grant =
        context.access_grant ? *context.access_grant : built_in_access_grant();
    ScopeVariables vars = scope_variables_of_this_process();
    auto scopes = runtime_scopes(grant, context.configuration.security.asset_scope_allow,
                                 context.configuration.security.asset_scope_deny, vars);
    AppIdentity identity{context.package_info.name, context.package_info.version.text(),
                         context.configuration.identifier};
    return new ShellServices(grant, std::move(vars), std::move(scopes), std::move(identity));
  }();
  return *services;
}

namespace {

// A file-system call for a path that the scopes do not admit yet may name a file in a download
// folder of the saved state, whose read has not ended: refused now, the file would look removed.
bool waits_for_saved_folders(ShellServices& services, const std::string& command,
                             const json& args) {
  if (!services.saved_folders().pending() || !command.starts_with("plugin:fs|")) return false;
  const auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return false;
  return canonical_path(path->get<std::string>()) &&
         !services.scopes().fs_admits(path->get<std::string>());
}

// The path arguments of the host's own commands that move or delete a file. Each names an entry
// itself (a link at it is moved or deleted as the link), which the file-system scope must admit,
// as the file-system service's own commands do.
const std::unordered_map<std::string, std::vector<const char*>>& file_command_paths() {
  static const std::unordered_map<std::string, std::vector<const char*>> table = {
      {"rename_file", {"from", "to"}},
      {"delete_file", {"path"}},
  };
  return table;
}

// The first path of a file command that the scopes do not admit; a blank path names nothing, and
// a missing one is the command's own argument check.
std::optional<std::string> unadmitted_path(ShellServices& services, const std::string& command,
                                           const json& args) {
  const auto keys = file_command_paths().find(command);
  if (keys == file_command_paths().end()) return std::nullopt;
  for (const char* key : keys->second) {
    const auto path = args.find(key);
    if (path == args.end() || !path->is_string()) continue;
    const std::string& text = path->get_ref<const std::string&>();
    if (!trim_unicode_whitespace(text).empty() && !services.scopes().fs_admits_entry(text))
      return text;
  }
  return std::nullopt;
}

}  // namespace

bool invoke_host_command(App& app, ShellServices& services, Call call) {
  if (!unadmitted_path(services, call.command, call.args))
    return invoke_handler(app, std::move(call));
  if (services.saved_folders().pending()) {
    // The path may lie in a download folder of the saved state, which the scopes open soon.
    services.saved_folders().after([&app, &services, call = std::move(call)]() mutable {
      invoke_host_command(app, services, std::move(call));
    });
    return true;
  }
  call.respond(fail("Path is outside the allowed folders: " +
                    *unadmitted_path(services, call.command, call.args)));
  return true;
}

void invoke_shell_service(App& app, ShellServices& services, const std::string& command,
                          const json& args, const ServiceCaller& caller, Responder respond) {
  if (waits_for_saved_folders(services, command, args)) {
    return services.saved_folders().after(
        [&app, &services, command, args, caller, respond = std::move(respond)] {
          invoke_shell_service(app, services, command, args, caller, respond);
        });
  }
  auto granted = check_service_call(services.grant(), command, caller);
  if (!granted) return respond(granted.failure());
  auto found = handlers().find(command);
  // Granted names that no service here handles fail like unknown commands.
  if (found == handlers().end()) return respond(fail("Command " + command + " not found"));
  ServiceCall call{app, services, command, args, granted.value(), ArgReader(args, command)};
  if (found->second.async) return found->second.async(call, std::move(respond));
  Result<json> answer = fail(command + " failed");
  try {
    answer = found->second.sync(call);
  } catch (const std::exception& error) {
    answer = fail(command + " failed: " + error.what());
  }
  respond(std::move(answer));
}

void invoke_shell_service(App& app, const ApplicationContext& context, const std::string& command,
                          const json& args, Responder respond) {
  invoke_shell_service(app, shell_services_for(context), command, args, ServiceCaller{},
                       std::move(respond));
}

}  // namespace quorvex
