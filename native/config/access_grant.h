#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvex {

// The program name under which the front end starts a verified AppImage update, and the name
// that update has in the updates folder.
inline constexpr char kAppUpdateProgram[] = "app-update";
inline constexpr char kAppUpdateImageName[] = "Quorvex-update.AppImage";

// The folders that scope patterns name: $APPDATA, $EXE, $HOME, $DOWNLOAD, $DESKTOP. An empty
// value drops every pattern that names it.
struct ScopeVariables {
  std::string app_data;
  std::string exe_dir;
  std::string home;
  std::string download;
  std::string desktop;
};

// The folders of this process: the per-user data folder named after the identifier, the
// executable's folder and the user's home, Downloads and Desktop folders.
ScopeVariables scope_variables_of_this_process();

// Replaces a leading $APPDATA, $EXE, $HOME, $DOWNLOAD or $DESKTOP; nullopt when the variable is
// unknown or empty.
std::optional<std::string> expand_scope_variable(const std::string& text,
                                                 const ScopeVariables& vars);

struct CommandGrant {
  std::vector<std::string> window_labels;
  bool local_origin_only = true;
  std::optional<int> scope_id;
};

struct ScopeSet {
  std::vector<nlohmann::ordered_json> allow;
  std::vector<nlohmann::ordered_json> deny;
};

struct AccessGrant {
  std::map<std::string, std::vector<CommandGrant>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>> denied_commands;
  std::map<int, ScopeSet> command_scopes;
  std::map<std::string, ScopeSet> global_scopes;
};

// The grant built into the program; it never changes while the program runs.
const AccessGrant& built_in_access_grant();

// Who makes a service call: the window's label and whether the page is the application's own.
struct ServiceCaller {
  std::string window_label = "main";
  bool local_origin = true;
};

// The scopes a granted call carries into its service.
struct GrantedCall {
  std::vector<ScopeSet> command_scopes;
  std::optional<ScopeSet> global_scope;
};

// Decides a "plugin:<service>|<command>" call: the granted scopes, or "Command <name> not
// allowed by ACL".
Result<GrantedCall> check_service_call(const AccessGrant& grant, const std::string& name,
                                       const ServiceCaller& caller);

// The program a shell scope runs for the name the front end asks for, variables expanded, or
// "program not allowed on the configured shell scope: <name>".
Result<std::string> program_for_name(const std::vector<ScopeSet>& scopes, const std::string& name,
                                     const ScopeVariables& vars);

// Whether an address matches one of the scopes' { "url": pattern } values; "*" spans any text,
// slashes included, and the scheme compares without regard to case.
bool url_allowed(const std::vector<ScopeSet>& scopes, const std::string& url);

// The absolute path with "." and ".." folded and every symbolic link of its existing part
// resolved; the part that does not exist yet is kept as written. Fails for blank, relative
// and NUL-carrying paths with a text that names the path.
Result<std::string> canonical_path(const std::string& path);

// A set of path patterns matched against canonical paths. "*" and "?" stay within one name,
// "**" spans any number of names; a name that begins with "." is hidden on this platform and
// only a literal dot in the pattern matches it.
class PathScope {
 public:
  // Adds every "path" value ({"path": text} or plain text) of the sets' allow and deny lists.
  void add_scope_values(const std::vector<ScopeSet>& sets, const ScopeVariables& vars);
  // Adds one pattern whose variables are expanded; nothing when a variable is unknown.
  void allow_pattern(const std::string& pattern, const ScopeVariables& vars);
  // Adds a path picked by the user, matched literally: the path, and when `with_contents`
  // everything below it.
  void allow_literal(const std::string& canonical, bool with_contents);

  bool allows(const std::string& canonical) const;

 private:
  struct Segment {
    enum Kind { Literal, Glob, AnyDepth } kind;
    std::string text;
  };
  using Pattern = std::vector<Segment>;
  static Pattern literal_segments(const std::string& path);
  static bool matches(const Pattern& pattern, const std::vector<std::string>& names);

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// The scopes the shell services and the asset protocol check at run time: fixed at start-up
// and widened only by paths the user picks in a dialog. Safe from any thread.
class RuntimeScopes {
 public:
  // `vars.download` is the desktop's Downloads folder: a folder the user saves into from the
  // start. The home and the data folder are what a folder named in a state file never holds.
  RuntimeScopes(PathScope fs, PathScope asset, const ScopeVariables& vars = {});

  bool fs_allows(const std::string& canonical) const;
  bool asset_allows(const std::string& canonical) const;
  // A file or folder the user picked through a dialog becomes reachable until the program ends;
  // a folder is one the user saves into.
  void allow_picked(const std::string& canonical, bool is_folder);
  // A folder a state file names as one the user saves into, opened as a picked one where it may
  // be: the page writes those files, so none of them ever opens the system's folders, nor a
  // folder that holds the home or the data folder whole ("/", "/home"). Answers whether it opened.
  bool allow_saved_folder(const std::string& canonical);

  // Whether the file-system scope admits what a path names: where it leads, or else the path as
  // written, below a folder the user saves into and through links they made there. A link there
  // is where they chose to save (another disk, say); a link inside the app's own folder of a
  // download, or a hidden name, is never such a way.
  bool fs_admits(const std::string& path) const;
  // The same for the entry a path names itself: its folder made canonical and its own name kept,
  // so that a link at that name is the link.
  bool fs_admits_entry(const std::string& path) const;

 private:
  bool below_saving_folder(const std::string& path) const;

  mutable std::mutex mutex_;
  PathScope fs_;
  PathScope asset_;
  std::vector<std::string> saving_folders_;  // canonical
  std::vector<std::string> held_folders_;    // canonical: the home and the data folder
};

// The file-system scope of the grant and the asset-protocol scope of the configuration, both
// expanded with these folders; shared by the shell services and the asset protocol.
std::shared_ptr<RuntimeScopes> runtime_scopes(const AccessGrant& grant,
                                              const std::vector<std::string>& asset_allow,
                                              const std::vector<std::string>& asset_deny,
                                              const ScopeVariables& vars);

}  // namespace quorvex
