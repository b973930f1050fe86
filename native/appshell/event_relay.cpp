#include "appshell/event_relay.h"

#include "appshell/shell_services.h"

namespace quorvex {

// The payload text goes into the DOM event as the host wrote it, so the page's own parse is the
// only one it gets. A batch comes as two texts, the names and the payloads a line each: the web
// view hands texts to a called function as they are, where it refuses lists of them, and neither
// an event's name nor its JSON payload holds a line feed. The host holds its events until the
// page has said that it listens: events dispatched before the page's own code runs would reach
// no one.
const char* const kEventRelayScript = R"JS((() => {
  globalThis.__quorvexEvents = (nameLines, payloadLines) => {
    if (nameLines === "") return;
    const names = nameLines.split("\n");
    const payloads = payloadLines.split("\n");
    for (let i = 0; i < names.length; i += 1) {
      const detail = `{"event":${JSON.stringify(names[i])},"payload":${payloads[i]}}`;
      window.dispatchEvent(new CustomEvent("quorvex:event", { detail }));
    }
  };
  window.addEventListener("quorvex:listening", () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const listening = handlers && handlers.quorvexListening;
    if (listening) listening.postMessage("");
  });
})();)JS";

const char* const kEventBatchBody = "__quorvexEvents(names, payloads);";

GVariant* event_batch_arguments(const std::vector<QueuedEvent>& events) {
  std::string names;
  std::string payloads;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) {
      names += '\n';
      payloads += '\n';
    }
    names += events[i].name;
    payloads += events[i].payload;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "names", g_variant_new_string(names.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payloads", g_variant_new_string(payloads.c_str()));
  return g_variant_ref_sink(g_variant_builder_end(&arguments));
}

bool delivered_at_once(std::string_view name, std::string_view kind) {
  return name != kShellProcessEvent || kind == "close";
}

bool kept_until_the_page_listens(std::string_view name) {
  return name == "tray-action" || name == kPageReloadedEvent;
}

std::optional<EventBatcher::Clock::duration> EventBatcher::push(QueuedEvent event,
                                                                Clock::time_point now,
                                                                bool at_once) {
  std::lock_guard lock(mutex_);
  if (!page_listening_) {
    if (!kept_until_the_page_listens(event.name)) return std::nullopt;
    queued_.push_back(std::move(event));
    keep_for_the_page();
    return std::nullopt;
  }
  queued_.push_back(std::move(event));
  if (scheduled_ && !at_once) return std::nullopt;
  scheduled_ = true;
  if (at_once || !last_delivery_ || now - *last_delivery_ >= spacing_)
    return Clock::duration::zero();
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

void EventBatcher::page_left() {
  std::lock_guard lock(mutex_);
  page_listening_ = false;
  keep_for_the_page();
}

std::vector<QueuedEvent> EventBatcher::page_listens(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  page_listening_ = true;
  return take(now);
}

void EventBatcher::keep_for_the_page() {
  std::erase_if(queued_,
                [](const QueuedEvent& event) { return !kept_until_the_page_listens(event.name); });
  if (queued_.size() > kMaxKeptEvents)
    queued_.erase(queued_.begin(), queued_.end() - kMaxKeptEvents);
}

std::vector<QueuedEvent> EventBatcher::take(Clock::time_point now) {
  std::vector<QueuedEvent> taken;
  if (!page_listening_) return taken;
  taken.swap(queued_);
  if (!taken.empty()) last_delivery_ = now;
  return taken;
}

}  // namespace quorvex
