#include "appshell/event_relay.h"

namespace quorvex {

// The payload text goes into the DOM event as the host wrote it, so the page's own parse is the
// only one it gets.
const char* const kEventRelayScript = R"JS((() => {
  globalThis.__quorvexEvents = (names, payloads) => {
    for (let i = 0; i < names.length; i += 1) {
      const detail = `{"event":${JSON.stringify(names[i])},"payload":${payloads[i]}}`;
      window.dispatchEvent(new CustomEvent("quorvex:event", { detail }));
    }
  };
})();)JS";

const char* const kEventBatchBody = "__quorvexEvents(names, payloads);";

GVariant* event_batch_arguments(const std::vector<QueuedEvent>& events) {
  GVariantBuilder names;
  GVariantBuilder payloads;
  g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
  g_variant_builder_init(&payloads, G_VARIANT_TYPE_STRING_ARRAY);
  for (const QueuedEvent& event : events) {
    g_variant_builder_add(&names, "s", event.name.c_str());
    g_variant_builder_add(&payloads, "s", event.payload.c_str());
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "names", g_variant_builder_end(&names));
  g_variant_builder_add(&arguments, "{sv}", "payloads", g_variant_builder_end(&payloads));
  return g_variant_ref_sink(g_variant_builder_end(&arguments));
}

std::optional<EventBatcher::Clock::duration> EventBatcher::push(QueuedEvent event,
                                                                Clock::time_point now) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(event));
  if (scheduled_) return std::nullopt;
  scheduled_ = true;
  if (!last_delivery_ || now - *last_delivery_ >= spacing_) return Clock::duration::zero();
  return *last_delivery_ + spacing_ - now;
}

std::vector<QueuedEvent> EventBatcher::take_scheduled(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  return take(now);
}

std::vector<QueuedEvent> EventBatcher::take_now(Clock::time_point now) {
  // A delivery already scheduled stays so: it takes whatever comes in until it runs.
  std::lock_guard lock(mutex_);
  return take(now);
}

std::vector<QueuedEvent> EventBatcher::take(Clock::time_point now) {
  std::vector<QueuedEvent> taken;
  taken.swap(queued_);
  if (!taken.empty()) last_delivery_ = now;
  return taken;
}

}  // namespace quorvex
