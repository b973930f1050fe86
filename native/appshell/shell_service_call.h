#pragma once

// What the shell services share: the call a handler answers, the reader of its arguments, whose
// failures name the key and the command, and the handlers each service defines in a file of its
// own (shell_*_service.cpp). Only those files and the dispatch in shell_services.cpp include it.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/shell_services.h"
#include "config/access_grant.h"

namespace quorvex::shell_service {

using json = nlohmann::ordered_json;

// Reads the arguments of one call, failing with a text that names the key and the command.
class ArgReader {
 public:
  ArgReader(const json& args, const std::string& command) : args_(args), command_(command) {}

  Result<std::string> text(const char* key) const {
    auto view = text_view(key);
    if (!view) return view.failure();
    return std::string(view.value());
  }
  // The text where the arguments hold it, for as long as they live: a file's contents, which may
  // be hundreds of megabytes, are not copied on the way to the file.
  Result<std::string_view> text_view(const char* key) const {
    const json* value = find(key);
    if (!value) return problem(key, "missing required key");
    if (!value->is_string()) return problem(key, "expected a text");
    return std::string_view(value->get_ref<const std::string&>());
  }
  Result<std::optional<std::string>> optional_text(const char* key) const {
    const json* value = find(key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return problem(key, "expected a text");
    return std::optional<std::string>(value->get<std::string>());
  }
  Result<bool> flag(const char* key) const {
    const json* value = find(key);
    if (!value) return false;
    if (!value->is_boolean()) return problem(key, "expected true or false");
    return value->get<bool>();
  }
  Result<std::vector<std::string>> texts(const char* key, bool required) const {
    const json* value = find(key);
    if (!value) {
      if (required) return problem(key, "missing required key");
      return std::vector<std::string>();
    }
    if (!value->is_array()) return problem(key, "expected a list of texts");
    std::vector<std::string> out;
    for (const json& item : *value) {
      if (!item.is_string()) return problem(key, "expected a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  Result<std::map<std::string, std::string>> text_map(const json& object, const char* key) const {
    std::map<std::string, std::string> out;
    if (object.is_null()) return out;
    if (!object.is_object()) return problem(key, "expected an object of texts");
    for (const auto& [name, value] : object.items()) {
      if (!value.is_string()) return problem(key, "expected an object of texts");
      out[name] = value.get<std::string>();
    }
    return out;
  }
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return nullptr;
    return &*found;
  }
  Failure problem(const char* key, const char* cause) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
  }

 private:
  const json& args_;
  const std::string& command_;
};

#define TRY_ASSIGN(name, expression)                  \
  auto name##_result = (expression);                  \
  if (!name##_result) return name##_result.failure(); \
  auto name = std::move(name##_result).value()

struct ServiceCall {
  App& app;
  ShellServices& services;
  const std::string& command;
  const json& args;
  const GrantedCall& granted;
  ArgReader read;
};

using SyncHandler = Result<json> (*)(ServiceCall&);
using AsyncHandler = void (*)(ServiceCall&, Responder);

// file system: shell_fs_service.cpp
Result<json> fs_exists(ServiceCall& call);
Result<json> fs_stat(ServiceCall& call);
Result<json> fs_lstat(ServiceCall& call);
void fs_copy_file(ServiceCall& call, Responder respond);
Result<json> fs_size(ServiceCall& call);
Result<json> fs_mkdir(ServiceCall& call);
Result<json> fs_read_dir(ServiceCall& call);
Result<json> fs_remove(ServiceCall& call);
Result<json> fs_read_text_file(ServiceCall& call);
Result<json> fs_read_file(ServiceCall& call);
Result<json> fs_write_text_file(ServiceCall& call);

// path: shell_path_service.cpp
Result<json> path_join(ServiceCall& call);
Result<json> path_dirname(ServiceCall& call);
Result<json> path_resolve_directory(ServiceCall& call);

// opener: shell_opener_service.cpp
Status open_url_with_default_program(const std::string& url);
Result<json> opener_open_path(ServiceCall& call);
Result<json> opener_open_url(ServiceCall& call);
void opener_reveal(ServiceCall& call, Responder respond);

// shell processes: shell_process_service.cpp
std::shared_ptr<ShellProcessTable> make_shell_process_table();
void shell_spawn(ServiceCall& call, Responder respond);
void shell_execute(ServiceCall& call, Responder respond);
Result<json> shell_kill(ServiceCall& call);

// dialogs: shell_dialog_service.cpp
void dialog_open(ServiceCall& call, Responder respond);
void dialog_save(ServiceCall& call, Responder respond);

// window: shell_window_service.cpp
Result<json> window_getter(ServiceCall& call);
Result<json> window_set_progress_bar(ServiceCall& call);

// app, OS and process: shell_app_service.cpp
Result<json> app_name(ServiceCall& call);
Result<json> app_version(ServiceCall& call);
Result<json> app_identifier(ServiceCall& call);
Result<json> os_information(ServiceCall& call);
Result<json> process_exit(ServiceCall& call);
Result<json> process_restart(ServiceCall& call);

}  // namespace quorvex::shell_service
