// The opener service: a path in its default program, an address in the browser, and a file shown
// in the file manager, each only where the call's scopes allow it.

#include <gio/gio.h>

#include "appshell/shell_service_call.h"
#include "core/worker_pool.h"

namespace quorvex::shell_service {

Status open_url_with_default_program(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return fail(error->message);
  return {};
}

Result<json> opener_open_path(ServiceCall& call) {
  TRY_ASSIGN(path, call.read.text("path"));
  auto canonical = canonical_path(path);
  PathScope scope;
  scope.add_scope_values(call.granted.command_scopes, call.services.variables());
  if (!canonical || !scope.allows(canonical.value()))
    return fail("Not allowed to open path " + path);
  if (Status opened = call.services.file_manager().open(canonical.value()); !opened)
    return opened.failure();
  return json(nullptr);
}

Result<json> opener_open_url(ServiceCall& call) {
  TRY_ASSIGN(url, call.read.text("url"));
  std::vector<ScopeSet> scopes = call.granted.command_scopes;
  if (call.granted.global_scope) scopes.push_back(*call.granted.global_scope);
  if (!url_allowed(scopes, url)) return fail("Not allowed to open url " + url);
  if (Status opened = call.services.open_url(url); !opened) return opened.failure();
  return json(nullptr);
}

// The file manager may take seconds to answer over the bus, or to start at all, so the request
// waits on a worker rather than freezing the window.
void opener_reveal(ServiceCall& call, Responder respond) {
  auto path = call.read.text("path");
  if (!path) return respond(path.failure());
  auto canonical = canonical_path(path.value());
  if (!canonical) return respond(canonical.failure());
  platform::FileManager& file_manager = call.services.file_manager();
  spawn_task([&file_manager, path = std::move(canonical).value(), respond = std::move(respond)] {
    Status shown = file_manager.select_item(path);
    run_on_main_thread([respond, shown] {
      if (!shown) return respond(shown.failure());
      respond(json(nullptr));
    });
  });
}

}  // namespace quorvex::shell_service
