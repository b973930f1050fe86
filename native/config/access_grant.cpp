/*
 * Builds the fixed table of service calls the front end may make, and checks each call, URL,
 * program name and file path against it. build_grant turns the service table into per-command
 * grants for the window "main". It attaches numbered command scopes to three commands and global
 * scopes to the fs and opener services, and built_in_access_grant builds all this once.
 * check_service_call gathers the scopes that apply to a call, which program_for_name, url_allowed
 * and PathScope then test. Path scopes are lists of segment patterns whose $-variables are
 * expanded from this process's folders, and RuntimeScopes holds the fs and asset scopes behind a
 * mutex, growing them as the user picks files and folders and keeping the folders downloads may be
 * saved below.
 */
#include "config/access_grant.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "config/app_paths.h"
#include "core/file_io.h"

namespace quorvex {

namespace {

// One service and the command names granted in it; build_grant joins them into keys of the form
// "plugin:service|command".
struct ServiceCommands {
  const char* service;
  std::vector<const char*> commands;
};

// Everything the front end may call of the shell's services. Commands that change the window,
// start-at-login, launch links and window positioning are reached only by the host.
const std::vector<ServiceCommands>& granted_services() {
  static const std::vector<ServiceCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file",
        "create",
        "exists",
        "fstat",
        "ftruncate",
        "lstat",
        "mkdir",
        "open",
        "read",
        "read_dir",
        "read_file",
        "read_text_file",
        "read_text_file_lines",
        "read_text_file_lines_next",
        "remove",
        "rename",
        "seek",
        "size",
        "stat",
        "truncate",
        "unwatch",
        "watch",
        "write",
        "write_file",
        "write_text_file",
        "scope-app-index",
        "scope-app-recursive"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"execute", "kill", "open", "spawn"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_progress_bar",
        "theme",
        "title"}},
  };
  return table;
}

// A shell-scope entry: the name a caller asks for, the program run under it, and args set to true.
nlohmann::ordered_json program_entry(const char* name, const std::string& cmd) {
  return {{"name", name}, {"cmd", cmd}, {"args", true}};
}

// Each of the five tools under three names: bare, "local-" under $APPDATA/bin and "portable-"
// under $EXE/portable-data/bin. That gives 15 entries, or 17 when pip and pip3 are added.
std::vector<nlohmann::ordered_json> program_entries(bool with_pip) {
  std::vector<nlohmann::ordered_json> entries;
  const char* tools[] = {"yt-dlp", "ffmpeg", "ffprobe", "aria2c", "deno"};
  for (const char* tool : tools) entries.push_back(program_entry(tool, tool));
  for (const char* tool : tools)
    entries.push_back(
        program_entry(("local-" + std::string(tool)).c_str(), "$APPDATA/bin/" + std::string(tool)));
  for (const char* tool : tools)
    entries.push_back(program_entry(("portable-" + std::string(tool)).c_str(),
                                    "$EXE/portable-data/bin/" + std::string(tool)));
  if (with_pip) {
    entries.push_back(program_entry("pip", "pip"));
    entries.push_back(program_entry("pip3", "pip3"));
  }
  return entries;
}

AccessGrant build_grant() {
  AccessGrant grant;
  for (const auto& service : granted_services()) {
    for (const char* command : service.commands) {
      // Every command is granted only to a window labelled "main" and only for a local origin,
      // with no command scope unless one of the three keys below sets it.
      CommandGrant entry{{"main"}, true, std::nullopt};
      std::string key = std::string("plugin:") + service.service + "|" + command;
      if (key == "plugin:opener|open_path") entry.scope_id = 1;
      if (key == "plugin:shell|execute") entry.scope_id = 2;
      if (key == "plugin:shell|spawn") entry.scope_id = 3;
      grant.allowed_commands[key].push_back(entry);
    }
  }
  // Scope 1 lets open_path reach any absolute path; scopes 2 and 3 differ in pip and pip3, which
  // execute may run and spawn may not.
  grant.command_scopes[1] = ScopeSet{{nlohmann::ordered_json{{"path", "/**"}}}, {}};
  grant.command_scopes[2] = ScopeSet{program_entries(true), {}};
  grant.command_scopes[3] = ScopeSet{program_entries(false), {}};
  // The AppImage of an application update, started and left running while Quorvex ends; only
  // download_and_verify_app_update makes a file at this name runnable, once it is verified.
  grant.command_scopes[3].allow.push_back(
      program_entry(kAppUpdateProgram, std::string("$APPDATA/updates/") + kAppUpdateImageName));

  // Global fs scope: the app's data folder and the user's home, download and desktop folders, each
  // alone and with everything below it.
  ScopeSet fs;
  for (int repeat = 0; repeat < 3; ++repeat) {
    fs.allow.push_back({{"path", "$APPDATA"}});
    fs.allow.push_back({{"path", "$APPDATA/**"}});
  }
  for (const char* folder : {"$HOME", "$DOWNLOAD", "$DESKTOP"}) {
    for (int repeat = 0; repeat < 2; ++repeat) {
      fs.allow.push_back({{"path", folder}});
      fs.allow.push_back({{"path", std::string(folder) + "/**"}});
    }
  }
  // A bare string is taken as a path just as an object with "path" is, by path_value.
  fs.allow.push_back("$EXE/portable-data/**");
  grant.global_scopes["fs"] = fs;

  // Links the opener may launch: mail, telephone and web addresses, matched by url_allowed with
  // glob_text, so "*" also spans slashes.
  ScopeSet opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back({{"url", url}});
  grant.global_scopes["opener"] = opener;
  return grant;
}

// Whole-text wildcard match: "*" spans any run of characters and, with `question_mark`, "?"
// stands for any one. A "*" in the pattern is always the wildcard, even where the text holds a
// literal "*" at that place.
bool wildcard_match(const std::string& pattern, const std::string& text, bool question_mark) {
  // Backtracks only to the last "*" seen: on a mismatch the star absorbs one more text character
  // and matching resumes after it. Example: "a*c" on "abc" stores the star at p=1, fails "c"
  // against "b", retries with n=2, then matches "c".
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == text[n] || (question_mark && pattern[p] == '?'))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match the empty rest, so "ab*" accepts "ab"; any other pattern left over means
  // the text ran out first.
  return p == pattern.size();
}

// One name of a path: "*" any run of characters, "?" one character.
bool glob_name(const std::string& pattern, const std::string& name) {
  return wildcard_match(pattern, name, true);
}

// "*" spans anything, "/" included; "?" is itself.
bool glob_text(const std::string& pattern, const std::string& text) {
  return wildcard_match(pattern, text, false);
}

std::string lower_scheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos) return url;
  std::string out = url;
  std::transform(out.begin(), out.begin() + colon, out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A scope value names a path either as a bare string or as an object with a string "path";
// anything else yields no path and is skipped by callers.
std::optional<std::string> path_value(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.contains("path") && value["path"].is_string())
    return value["path"].get<std::string>();
  return std::nullopt;
}

}  // namespace

ScopeVariables scope_variables_of_this_process() {
  ScopeVariables vars;
  // The app's data folder sits below the XDG user data folder, named by kAppIdentifier.
  vars.app_data = std::string(g_get_user_data_dir()) + "/" + kAppIdentifier;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the executable's link cannot be read, exe_dir stays empty, and expand_scope_variable then
  // refuses every $EXE text.
  if (!error) vars.exe_dir = exe.parent_path().string();
  vars.home = g_get_home_dir();
  const char* download = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // When the XDG user folders are not configured, the Downloads and Desktop folders in home are
  // used instead.
  vars.download = download ? download : vars.home + "/Downloads";
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  vars.desktop = desktop ? desktop : vars.home + "/Desktop";
  return vars;
}

std::optional<std::string> expand_scope_variable(const std::string& text,
                                                 const ScopeVariables& vars) {
  // Text not starting with "$", the empty text included, is returned unchanged, so plain paths and
  // commands pass through.
  if (text.empty() || text[0] != '$') return text;
  const std::pair<const char*, const std::string*> names[] = {{"$APPDATA", &vars.app_data},
                                                              {"$EXE", &vars.exe_dir},
                                                              {"$HOME", &vars.home},
                                                              {"$DOWNLOAD", &vars.download},
                                                              {"$DESKTOP", &vars.desktop}};
  for (const auto& [name, value] : names) {
    std::string_view prefix(name);
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = text.substr(prefix.size());
    // A variable name must end the text or be followed by "/": "$HOMEX" matches no name and yields
    // nothing, rather than home plus "X".
    if (!rest.empty() && rest[0] != '/') continue;
    // An unknown variable, or one whose folder is unknown, yields no value, and callers drop the
    // entry.
    if (value->empty()) return std::nullopt;
    return *value + rest;
  }
  return std::nullopt;
}

const AccessGrant& built_in_access_grant() {
  // Built on first use and kept for the life of the process; C++ runs this first initialisation
  // once even across threads.
  static const AccessGrant grant = build_grant();
  return grant;
}

Result<GrantedCall> check_service_call(const AccessGrant& grant, const std::string& name,
                                       const ServiceCaller& caller) {
  const std::string refusal = "Command " + name + " not allowed by ACL";
  // An explicit denial wins over any grant, and an unknown command is refused with the same
  // message.
  if (grant.denied_commands.count(name)) return fail(refusal);
  auto found = grant.allowed_commands.find(name);
  if (found == grant.allowed_commands.end()) return fail(refusal);

  GrantedCall call;
  bool matched = false;
  for (const CommandGrant& entry : found->second) {
    // A call passes if at least one grant entry fits its origin and window label; the scopes of
    // every fitting entry are collected, not only the first.
    if (entry.local_origin_only && !caller.local_origin) continue;
    bool label_matches = std::any_of(
        entry.window_labels.begin(), entry.window_labels.end(),
        [&](const std::string& pattern) { return glob_text(pattern, caller.window_label); });
    if (!label_matches) continue;
    matched = true;
    // A scope id with no stored scope adds nothing, yet the call stays allowed.
    if (entry.scope_id) {
      auto scope = grant.command_scopes.find(*entry.scope_id);
      if (scope != grant.command_scopes.end()) call.command_scopes.push_back(scope->second);
    }
  }
  if (!matched) return fail(refusal);

  size_t bar = name.find('|');
  // Takes the service between the 7-character "plugin:" prefix and the bar: "plugin:fs|read" gives
  // "fs", whose global scope is attached.
  std::string service = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  auto global = grant.global_scopes.find(service);
  if (global != grant.global_scopes.end()) call.global_scope = global->second;
  return call;
}

Result<std::string> program_for_name(const std::vector<ScopeSet>& scopes, const std::string& name,
                                     const ScopeVariables& vars) {
  for (const ScopeSet& set : scopes) {
    for (const nlohmann::ordered_json& entry : set.allow) {
      // The first entry whose name equals the requested, non-empty name and whose cmd expands
      // wins; an entry whose variable cannot expand is passed over for later ones.
      if (!entry.is_object() || entry.value("name", "") != name || name.empty()) continue;
      if (!entry.contains("cmd") || !entry["cmd"].is_string()) continue;
      auto program = expand_scope_variable(entry["cmd"].get<std::string>(), vars);
      if (program) return *program;
    }
  }
  return fail("program not allowed on the configured shell scope: " + name);
}

bool url_allowed(const std::vector<ScopeSet>& scopes, const std::string& url) {
  std::string subject = lower_scheme(url);
  auto matches = [&](const std::vector<nlohmann::ordered_json>& values) {
    return std::any_of(values.begin(), values.end(), [&](const nlohmann::ordered_json& value) {
      return value.is_object() && value.contains("url") && value["url"].is_string() &&
             glob_text(lower_scheme(value["url"].get<std::string>()), subject);
    });
  };
  bool denied = std::any_of(scopes.begin(), scopes.end(),
                            [&](const ScopeSet& set) { return matches(set.deny); });
  // A deny match in any set wins over every allow; with no sets, or no matching allow, the URL is
  // refused.
  if (denied) return false;
  return std::any_of(scopes.begin(), scopes.end(),
                     [&](const ScopeSet& set) { return matches(set.allow); });
}

Result<std::string> canonical_path(const std::string& path) {
  bool blank =
      std::all_of(path.begin(), path.end(), [](unsigned char c) { return std::isspace(c); });
  // An empty or all-whitespace path is refused here, which also keeps the path[0] check below in
  // range.
  if (blank) return fail("Path is empty");
  if (path.find('\0') != std::string::npos) return fail("Path contains a NUL character");
  if (path[0] != '/') return fail("Path is not absolute: " + path);
  std::error_code error;
  // weakly_canonical resolves symlinks through the part of the path that exists and normalises the
  // rest lexically, so paths not yet created can still be checked.
  std::string resolved = std::filesystem::weakly_canonical(path, error).string();
  if (error) return fail("Cannot resolve path " + path + ": " + error.message());
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  // Trailing slashes are trimmed but the root stays "/", so equal folders compare equal as strings
  // in is_within and below_saving_folder.
  return resolved;
}

PathScope::Pattern PathScope::literal_segments(const std::string& path) {
  Pattern pattern;
  for (std::string& name : path_components(path))
    pattern.push_back({Segment::Literal, std::move(name)});
  return pattern;
}

void PathScope::allow_pattern(const std::string& text, const ScopeVariables& vars) {
  auto expanded = expand_scope_variable(text, vars);
  // Patterns that do not expand, or do not give an absolute path, are dropped without error.
  if (!expanded || expanded->empty() || (*expanded)[0] != '/') return;
  // The variable's folder is taken literally and resolved like the paths it is compared with;
  // only the pattern text after it may hold wildcards.
  std::string base, rest = *expanded;
  if (text[0] == '$') {
    size_t slash = text.find('/');
    std::string tail = slash == std::string::npos ? "" : text.substr(slash);
    base = expanded->substr(0, expanded->size() - tail.size());
    rest = tail;
  }
  Pattern pattern;
  if (!base.empty()) {
    auto canonical = canonical_path(base);
    // If the variable's folder cannot be resolved, the whole pattern is dropped.
    if (!canonical) return;
    pattern = literal_segments(canonical.value());
  }
  // Each remaining name becomes "**" for any depth, a glob when it holds "*" or "?", or else a
  // literal.
  for (std::string& name : path_components(rest)) {
    if (name == "**")
      pattern.push_back({Segment::AnyDepth, ""});
    else if (name.find_first_of("*?") != std::string::npos)
      pattern.push_back({Segment::Glob, std::move(name)});
    else
      pattern.push_back({Segment::Literal, std::move(name)});
  }
  allow_.push_back(std::move(pattern));
}

void PathScope::add_scope_values(const std::vector<ScopeSet>& sets, const ScopeVariables& vars) {
  for (const ScopeSet& set : sets) {
    for (const nlohmann::ordered_json& value : set.allow)
      if (auto text = path_value(value)) allow_pattern(*text, vars);
    for (const nlohmann::ordered_json& value : set.deny) {
      if (auto text = path_value(value)) {
        PathScope denied;
        denied.allow_pattern(*text, vars);
        // Deny patterns are parsed with the same rules by a scratch scope, then moved into deny_.
        for (Pattern& pattern : denied.allow_) deny_.push_back(std::move(pattern));
      }
    }
  }
}

// Adds the exact path and, for a folder, the same path followed by any depth, so its contents are
// reachable too; the path must already be canonical.
void PathScope::allow_literal(const std::string& canonical, bool with_contents) {
  Pattern pattern = literal_segments(canonical);
  allow_.push_back(pattern);
  if (with_contents) {
    pattern.push_back({Segment::AnyDepth, ""});
    allow_.push_back(std::move(pattern));
  }
}

bool PathScope::matches(const Pattern& pattern, const std::vector<std::string>& names) {
  // reachable[j]: the first i segments can match the first j names.
  std::vector<bool> reachable(names.size() + 1, false);
  reachable[0] = true;
  // One pass per segment advances the set of name counts reachable; the pattern matches when all
  // names are consumed.
  for (const Segment& segment : pattern) {
    std::vector<bool> next(names.size() + 1, false);
    for (size_t j = 0; j <= names.size(); ++j) {
      if (!reachable[j]) continue;
      // Any depth covers zero or more names but stops before a name starting with ".", so "**"
      // never reaches into hidden folders. Example: [home, u, **] against /home/u/.cache/x reaches
      // only 2 names and fails.
      if (segment.kind == Segment::AnyDepth) {
        next[j] = true;
        for (size_t k = j; k < names.size() && names[k][0] != '.'; ++k) next[k + 1] = true;
      } else if (j < names.size()) {
        const std::string& name = names[j];
        // A literal must equal the name; a glob matches a hidden name only when the glob itself
        // starts with ".".
        bool ok = segment.kind == Segment::Literal
                      ? segment.text == name
                      : (name[0] != '.' || segment.text[0] == '.') && glob_name(segment.text, name);
        if (ok) next[j + 1] = true;
      }
    }
    reachable = std::move(next);
  }
  return reachable[names.size()];
}

bool PathScope::allows(const std::string& canonical) const {
  std::vector<std::string> names = path_components(canonical);
  auto any = [&](const std::vector<Pattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const Pattern& pattern) { return matches(pattern, names); });
  };
  // A deny pattern beats any allow, and a scope with no allow patterns admits nothing.
  return !any(deny_) && any(allow_);
}

RuntimeScopes::RuntimeScopes(PathScope fs, PathScope asset, const ScopeVariables& vars)
    : fs_(std::move(fs)), asset_(std::move(asset)) {
  // Home and the app's data folder become held folders that allow_saved_folder will not grant as a
  // whole; folders that cannot be resolved are left out.
  for (const std::string* folder : {&vars.home, &vars.app_data})
    if (auto canonical = canonical_path(*folder)) held_folders_.push_back(canonical.value());
  // The download folder, when known and resolvable, is the first saving folder.
  if (vars.download.empty()) return;
  if (auto canonical = canonical_path(vars.download)) saving_folders_.push_back(canonical.value());
}

bool RuntimeScopes::fs_allows(const std::string& canonical) const {
  // The mutex guards both scopes because allow_picked may grow them while other threads check
  // paths.
  std::lock_guard lock(mutex_);
  return fs_.allows(canonical);
}

bool RuntimeScopes::asset_allows(const std::string& canonical) const {
  std::lock_guard lock(mutex_);
  return asset_.allows(canonical);
}

void RuntimeScopes::allow_picked(const std::string& canonical, bool is_folder) {
  std::lock_guard lock(mutex_);
  fs_.allow_literal(canonical, is_folder);
  asset_.allow_literal(canonical, is_folder);
  // A picked folder also becomes a saving folder, so below_saving_folder admits new files within
  // it.
  if (is_folder) saving_folders_.push_back(canonical);
}

namespace {

// The folders of the system, each with everything below it. A removable disk mounted below /run
// is the user's.
bool is_system_folder(const std::vector<std::string>& names) {
  static const std::vector<std::string> kSystem = {
      "bin",  "boot", "dev", "etc",  "lib",  "lib32", "lib64", "libx32", "opt",
      "proc", "root", "run", "sbin", "snap", "sys",   "usr",   "var"};
  // The root itself, with no names, counts as a system folder.
  if (names.empty()) return true;
  // Only paths below /run/media/<name> escape; /run/media itself and the rest of /run stay system
  // folders.
  if (names[0] == "run" && names.size() > 2 && names[1] == "media") return false;
  return std::find(kSystem.begin(), kSystem.end(), names[0]) != kSystem.end();
}

// Whether `inner` is `outer` or lies below it, both canonical.
bool is_within(const std::string& inner, const std::string& outer) {
  // Comparing against outer plus "/" keeps "/home/ab" from lying within "/home/a"; an outer of "/"
  // holds every path.
  return inner == outer || outer == "/" || inner.starts_with(outer + "/");
}

}  // namespace

bool RuntimeScopes::allow_saved_folder(const std::string& canonical) {
  const auto holds = [&](const std::string& held) { return is_within(held, canonical); };
  const bool inside_held = std::any_of(
      held_folders_.begin(), held_folders_.end(),
      [&](const std::string& held) { return canonical != held && is_within(canonical, held); });
  // Refuses a held folder and any folder holding one, such as "/home" above home. It also refuses
  // system folders unless they lie strictly inside a held folder, for example "/root/Music" when
  // home is "/root".
  if (std::any_of(held_folders_.begin(), held_folders_.end(), holds) ||
      (!inside_held && is_system_folder(path_components(canonical))))
    return false;
  // An accepted folder is granted to both scopes with its contents and made a saving folder.
  allow_picked(canonical, true);
  return true;
}

bool RuntimeScopes::fs_admits(const std::string& path) const {
  auto canonical = canonical_path(path);
  // The canonical path is checked against the fs scope, but the saving-folder test gets the path
  // as written.
  return canonical && (fs_allows(canonical.value()) || below_saving_folder(path));
}

bool RuntimeScopes::fs_admits_entry(const std::string& path) const {
  const std::string parent = parent_path(path);
  const auto names = path_components(path);
  // Only the parent is resolved and the last name joined on, so an entry not yet made can be
  // admitted and a symlink at the last name is judged by its own name; "." and ".." as the last
  // name are refused.
  if (parent.empty() || names.empty() || names.back() == "." || names.back() == "..") return false;
  auto canonical_parent = canonical_path(parent);
  if (!canonical_parent) return false;
  return fs_allows(join_path(canonical_parent.value(), names.back())) || below_saving_folder(path);
}

bool RuntimeScopes::below_saving_folder(const std::string& path) const {
  // Only absolute paths are considered.
  if (path.empty() || path[0] != '/') return false;
  const auto names = path_components(path);
  const auto plain = [](const std::string& name) {
    return name != "." && name != ".." && name[0] != '.' && !is_job_folder_name(name);
  };
  std::vector<std::string> saving;
  {
    std::lock_guard lock(mutex_);
    // The folders are copied under the lock so the filesystem lookups in canonical_path run
    // without holding it.
    saving = saving_folders_;
  }
  // The names after a saving folder, to the end, are plain: no climb, no hidden name, none of
  // the app's own folders of a download. Only then is the saving folder looked for among the
  // path's leading folders, as the path names them.
  std::string prefix;
  // Each leading folder is tried, never the whole path, so a saving folder itself is not admitted
  // here, only names below it. Example: with saving folder /home/u/Downloads,
  // /home/u/Downloads/show/ep.mp4 passes at i=2, while for /home/u/Downloads/../x the prefixes
  // before ".." are skipped and the one ending in ".." resolves to /home/u.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    prefix += "/" + names[i];
    if (!std::all_of(names.begin() + static_cast<std::ptrdiff_t>(i) + 1, names.end(), plain))
      continue;
    auto canonical = canonical_path(prefix);
    if (canonical && std::find(saving.begin(), saving.end(), canonical.value()) != saving.end())
      return true;
  }
  return false;
}

std::shared_ptr<RuntimeScopes> runtime_scopes(const AccessGrant& grant,
                                              const std::vector<std::string>& asset_allow,
                                              const std::vector<std::string>& asset_deny,
                                              const ScopeVariables& vars) {
  // The fs scope comes only from the grant's global "fs" scope, and the asset scope from the given
  // pattern strings, read as bare paths by path_value. Both use vars, which also seed the held and
  // saving folders.
  PathScope fs;
  auto global = grant.global_scopes.find("fs");
  if (global != grant.global_scopes.end()) fs.add_scope_values({global->second}, vars);
  ScopeSet asset_set;
  for (const std::string& pattern : asset_allow) asset_set.allow.push_back(pattern);
  for (const std::string& pattern : asset_deny) asset_set.deny.push_back(pattern);
  PathScope asset;
  asset.add_scope_values({asset_set}, vars);
  return std::make_shared<RuntimeScopes>(std::move(fs), std::move(asset), vars);
}

}  // namespace quorvex
