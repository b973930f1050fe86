// The path service: joining and taking the parent of paths as text, and the folders of this user
// the front end may name.

#include <map>

#include "appshell/shell_service_call.h"

namespace quorvex::shell_service {

// Parts are joined by one slash each and empty ones are skipped; a later absolute part is appended
// rather than starting over, so ["a/", "/b", "c"] gives "a/b/c" and ["a", "/b"] gives "a/b".
Result<json> path_join(ServiceCall& call) {
  TRY_ASSIGN(parts, call.read.texts("paths", true));
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (joined.empty() || joined.back() == '/')
      joined += part[0] == '/' && !joined.empty() ? part.substr(1) : part;
    else
      joined += part[0] == '/' ? part : "/" + part;
  }
  return json(joined);
}

Result<json> path_dirname(ServiceCall& call) {
  TRY_ASSIGN(path, call.read.text("path"));
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  // A bare name such as "a", an empty path and the root itself have no parent.
  if (trimmed.empty() || slash == std::string::npos || trimmed == "/")
    return fail("Path has no parent folder: " + path);
  return json(slash == 0 ? "/" : trimmed.substr(0, slash));
}

Result<json> path_resolve_directory(ServiceCall& call) {
  TRY_ASSIGN(name, call.read.text("directory"));
  const ScopeVariables& vars = call.services.variables();
  const std::map<std::string, const std::string*> folders = {{"download", &vars.download},
                                                             {"home", &vars.home},
                                                             {"desktop", &vars.desktop},
                                                             {"appData", &vars.app_data}};
  auto found = folders.find(name);
  if (found == folders.end()) return fail("Unknown folder: " + name);
  // A folder the variables left empty fails rather than answering an empty path.
  if (found->second->empty()) return fail("The " + name + " folder is unknown");
  return json(*found->second);
}

}  // namespace quorvex::shell_service
