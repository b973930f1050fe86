#include "appshell/event_relay.h"

#include <nlohmann/json.hpp>

#include "appshell/call_router.h"

namespace quorvex {

// The payload text goes into the DOM event as the host wrote it, so the page's own parse is the
// only one it gets.
const char* const kEventRelayScript = R"JS((() => {
  globalThis.__quorvexEvents = (list) => {
    for (const [name, payload] of list) {
      const detail = `{"event":${JSON.stringify(name)},"payload":${payload}}`;
      window.dispatchEvent(new CustomEvent("quorvex:event", { detail }));
    }
  };
})();)JS";

std::string event_batch_script(const std::vector<QueuedEvent>& events) {
  // Both parts of a pair are JSON string literals, which a script reads as it reads JSON.
  std::string script = "__quorvexEvents([";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) script += ',';
    script += '[';
    script += dump_json(nlohmann::ordered_json(events[i].name));
    script += ',';
    script += dump_json(nlohmann::ordered_json(events[i].payload));
    script += ']';
  }
  script += "]);";
  return script;
}

}  // namespace quorvex
