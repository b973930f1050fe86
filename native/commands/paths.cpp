/*
 * Bridge command answering the application paths from resolve_app_paths.
 */
#include "commands/paths.h"

#include "config/app_paths.h"

namespace quorvex {

Result<nlohmann::ordered_json> resolve_app_paths_command(App&, const Args&) {
  return reply_value(resolve_app_paths());
}

}  // namespace quorvex
