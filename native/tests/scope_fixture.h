#pragma once

// Folders and scopes of a made-up user, for the suites that check what the page may reach.

#include <memory>
#include <string>

#include "config/access_grant.h"
#include "config/context.h"

namespace quorvex::testing {

// The folder variables of a user whose home is `root`/home and whose executable sits in
// `root`/opt, with the data folder where the per-user default puts it.
inline ScopeVariables scope_variables_under(const std::string& root) {
  ScopeVariables vars;
  vars.home = root + "/home";
  vars.download = vars.home + "/Downloads";
  vars.desktop = vars.home + "/Desktop";
  vars.app_data = vars.home + "/.local/share/com.tivon.quorvex";
  vars.exe_dir = root + "/opt";
  return vars;
}

// The scopes of the built-in grant and configuration over these folders.
inline std::shared_ptr<RuntimeScopes> configured_scopes(const ScopeVariables& vars) {
  const ApplicationContext context = generated_context(EmbeddedAssetTable{});
  return runtime_scopes(built_in_access_grant(), context.configuration.security.asset_scope_allow,
                        context.configuration.security.asset_scope_deny, vars);
}

}  // namespace quorvex::testing
