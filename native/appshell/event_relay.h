#pragma once

#include <glib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// A host event on its way to the page: its name and its payload as JSON text.
struct QueuedEvent {
  std::string name;
  std::string payload;
};

// Defines, in the relay's script world, the function that turns a batch of queued events into
// one "quorvex:event" DOM event each, in order.
extern const char* const kEventRelayScript;

// The body of the function that hands a batch to it. The text is the same for every batch, so
// the web view compiles it once; the batch travels as its arguments `names` and `payloads`.
extern const char* const kEventBatchBody;

// The arguments of that body for `events` (a{sv}: `names` and `payloads`, two texts with one
// line per event in the events' order), as a new reference the caller owns. Payloads are JSON
// as dump_json writes it, which never holds a line feed.
GVariant* event_batch_arguments(const std::vector<QueuedEvent>& events);

// Groups the host's events into deliveries to the page, one queue for all of them, so they leave
// in the order they came however they are grouped. The first event after a quiet spell goes at
// once; later ones wait until `spacing` has passed since the last delivery, so a tool printing
// ten lines a second costs a few deliveries a second rather than ten. Safe to use from any
// thread.
class EventBatcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventBatcher(Clock::duration spacing) : spacing_(spacing) {}

  // Queues `event`. Answers how long to wait before calling take_scheduled, or nothing when a
  // delivery is already scheduled and takes this event along.
  std::optional<Clock::duration> push(QueuedEvent event, Clock::time_point now);

  // Takes everything queued, for the delivery push asked for.
  std::vector<QueuedEvent> take_scheduled(Clock::time_point now);

  // Takes everything queued at once, outside the schedule. The host does so before it answers a
  // request of the page, so the page has heard everything said before that answer: a tool's
  // lines printed before a pause reach the page before the pause is done.
  std::vector<QueuedEvent> take_now(Clock::time_point now);

 private:
  std::vector<QueuedEvent> take(Clock::time_point now);

  const Clock::duration spacing_;
  std::mutex mutex_;
  std::vector<QueuedEvent> queued_;
  bool scheduled_ = false;
  std::optional<Clock::time_point> last_delivery_;
};

}  // namespace quorvex
