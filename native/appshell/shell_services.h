#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_table.h"
#include "config/access_grant.h"
#include "config/context.h"
#include "config/download_folders.h"
#include "core/app.h"
#include "platform/file_manager.h"

namespace quorvex {

// Every output line, exit and failure of a program started with "plugin:shell|spawn":
// {"channel", "pid", "event": "stdout" | "stderr" | "close" | "error", "data", "code", "signal"}.
inline constexpr const char* kShellProcessEvent = "shell-process";

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

class ShellProcessTable;

// What the shell services keep while the program runs: the grant and its folders, the scopes
// that picked files widen, and the programs started for the front end.
class ShellServices {
 public:
  ShellServices(const AccessGrant& grant, ScopeVariables vars,
                std::shared_ptr<RuntimeScopes> scopes, AppIdentity identity);
  ~ShellServices();

  const AccessGrant& grant() const { return grant_; }
  const ScopeVariables& variables() const { return vars_; }
  RuntimeScopes& scopes() { return *scopes_; }
  std::shared_ptr<const RuntimeScopes> shared_scopes() const { return scopes_; }
  const AppIdentity& identity() const { return identity_; }
  // The download folders of the saved state, opened in the scopes once a read of them has ended;
  // calls of the file-system service for a path the scopes do not admit yet wait for that.
  SavedFolderScan& saved_folders() { return saved_folders_; }
  const std::shared_ptr<ShellProcessTable>& processes() const { return processes_; }
  // Ends every program started for the front end together with what `end_others` ends (the
  // commands' own tools), all asked at once and each given the one grace time before what is left
  // of it is killed; answers once all have gone.
  void end_processes(const std::function<void()>& end_others);
  // Ends the same on a thread of its own, and holds the start of every tool the app marks
  // (platform::spawn_child) until all have gone: a page loaded anew puts the downloads it finds
  // running back in the queue, and the tools of the page before would go on writing beside them.
  void end_processes_before_tools_start(std::function<void()> end_others);

  // Test seams: where paths and addresses are opened.
  platform::FileManager& file_manager() { return *file_manager_; }
  void set_file_manager(platform::FileManager& manager) { file_manager_ = &manager; }
  std::function<Status(const std::string& url)> open_url;

 private:
  const AccessGrant& grant_;
  ScopeVariables vars_;
  std::shared_ptr<RuntimeScopes> scopes_;
  SavedFolderScan saved_folders_;
  AppIdentity identity_;
  std::shared_ptr<ShellProcessTable> processes_;
  platform::FileManager* file_manager_;
};

// The services of this process, built on first use from the configuration and the folders of
// this user; the asset protocol shares their scopes.
ShellServices& shell_services_for(const ApplicationContext& context);

// Answers one "plugin:{service}|{command}" call exactly once through respond, on the main
// thread: refused unless the access grant allows it for this caller, then checked against the
// call's scopes by the service itself.
void invoke_shell_service(App& app, ShellServices& services, const std::string& command,
                          const nlohmann::ordered_json& args, const ServiceCaller& caller,
                          Responder respond);

// Answers one of the host's own commands exactly once through the call's responder; false,
// without answering, for a name the command table does not hold.
bool invoke_host_command(App& app, ShellServices& services, Call call);

// The bridge's entry: calls come only from the window "main" on the application's own pages.
void invoke_shell_service(App& app, const ApplicationContext& context, const std::string& command,
                          const nlohmann::ordered_json& args, Responder respond);

}  // namespace quorvex
