#include "appshell/event_relay.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "appshell/call_router.h"

namespace quorvex {
namespace {

using json = nlohmann::ordered_json;

// Runs the relay and one batch script in a bare script context whose window records the detail
// of every DOM event dispatched to it; answers those details in order.
std::vector<std::string> relayed_details(const std::vector<QueuedEvent>& events) {
  g_autoptr(JSCContext) context = jsc_context_new();
  const char* page = R"JS(
    globalThis.details = [];
    globalThis.CustomEvent = class {
      constructor(type, init) { this.type = type; this.detail = init.detail; }
    };
    globalThis.window = {
      dispatchEvent(event) { if (event.type === "quorvex:event") details.push(event.detail); },
    };
  )JS";
  g_autoptr(JSCValue) setup = jsc_context_evaluate(context, page, -1);
  g_autoptr(JSCValue) relay = jsc_context_evaluate(context, kEventRelayScript, -1);
  std::string script = event_batch_script(events);
  g_autoptr(JSCValue) run =
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << jsc_exception_get_message(exception);
    return {};
  }
  g_autoptr(JSCValue) joined = jsc_context_evaluate(context, "JSON.stringify(details)", -1);
  g_autofree char* text = jsc_value_to_string(joined);
  return json::parse(text).get<std::vector<std::string>>();
}

// Payloads as the host writes them: quotes, backslashes, line breaks and the two line separators
// a script once could not hold in a string, text outside ASCII, and plain values.
TEST(EventRelay, EachQueuedEventBecomesOneDomEventWithItsNameAndPayloadInOrder) {
  std::vector<json> payloads = {
      json{{"channel", "dl-1"}, {"event", "stdout"}, {"data", "[download]  12.5% of \"a\\b\"\n"}},
      json{{"data", "line\u2028separator\u2029paragraph</script>"}},
      json{{"title", "Grüße 日本 🎬"}, {"empty", ""}},
      json(nullptr),
      json(42.5),
      json::array({1, "two", json::object()}),
  };
  std::vector<QueuedEvent> events;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    events.push_back({i % 2 ? "shell-process" : "app-bin-stream", dump_json(payloads[i])});

  std::vector<std::string> details = relayed_details(events);
  ASSERT_EQ(details.size(), payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    json detail = json::parse(details[i]);
    EXPECT_EQ(detail, (json{{"event", events[i].name}, {"payload", payloads[i]}})) << i;
  }
}

TEST(EventRelay, AnEmptyBatchDispatchesNothing) { EXPECT_TRUE(relayed_details({}).empty()); }

}  // namespace
}  // namespace quorvex
