#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// A host event on its way to the page: its name and its payload as JSON text.
struct QueuedEvent {
  std::string name;
  std::string payload;
};

// Defines, in the relay's script world, the function that turns a batch of queued events into
// one "quorvex:event" DOM event each, in order, and passes the page's word that it listens for
// them (a "quorvex:listening" DOM event) on to the host's handler kPageListensHandler.
extern const char* const kEventRelayScript;

// The script message handler, in the relay's world, that hears that the page listens.
inline constexpr const char* kPageListensHandler = "quorvexListening";

// The body of the function that hands a batch to it. The text is the same for every batch, so
// the web view compiles it once; the batch travels as its arguments `names` and `payloads`.
extern const char* const kEventBatchBody;

// The arguments of that body for `events` (a{sv}: `names` and `payloads`, two texts with one
// line per event in the events' order), as a new reference the caller owns. Payloads are JSON
// as dump_json writes it, which never holds a line feed.
GVariant* event_batch_arguments(const std::vector<QueuedEvent>& events);

// Whether an event (`name`, and the `event` field of its payload) goes to the page at once. Only
// the lines of a program started through the shell's process service wait for company: a managed
// tool's stream goes a line at a time as each line is complete, and the end of a run, a tray
// action, a link or a tool download's progress is not held back behind a tool's chatter.
bool delivered_at_once(std::string_view name, std::string_view kind);

// Told to the page that comes after one whose process ended; the payload's "message" says so
// for the page's log.
inline constexpr const char* kPageReloadedEvent = "page-reloaded";

// Whether an event waits for a page that cannot take it yet (one still loading, or loading anew)
// instead of being dropped. A tray action is the user's own request, which the next page still
// has to carry out, and the word that the page before went is for the next one. A tool's lines and
// a download's progress belong to the work of the page that started it, which has gone; launch
// links wait in their own queue, which the page drains once it is up.
bool kept_until_the_page_listens(std::string_view name);

// How many events wait for the page at most; past that the oldest go.
inline constexpr std::size_t kMaxKeptEvents = 32;

// Groups the host's events into deliveries to the page, one queue for all of them, so they leave
// in the order they came however they are grouped. The first event after a quiet spell goes at
// once; later ones wait until `spacing` has passed since the last delivery, so a tool printing
// ten lines a second costs a few deliveries a second rather than ten. Nothing is delivered until
// the page listens (see page_listens). Safe to use from any thread.
class EventBatcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventBatcher(Clock::duration spacing) : spacing_(spacing) {}

  // Queues `event`. Answers how long to wait before calling take_scheduled, or nothing when a
  // delivery is already scheduled and takes this event along. An event `at_once` asks for a
  // delivery now, which takes what was queued before it along, in order.
  std::optional<Clock::duration> push(QueuedEvent event, Clock::time_point now,
                                      bool at_once = false);

  // Takes everything queued, for the delivery push asked for.
  std::vector<QueuedEvent> take_scheduled(Clock::time_point now);

  // Takes everything queued at once, outside the schedule. The host does so before it answers a
  // request of the page, so the page has heard everything said before that answer: a tool's
  // lines printed before a pause reach the page before the pause is done.
  std::vector<QueuedEvent> take_now(Clock::time_point now);

  // The page has gone, or a new one has begun to load: until the next one listens, push keeps
  // only the events kept_until_the_page_listens (the newest kMaxKeptEvents of them) and delivers
  // nothing, and of what was queued only those stay.
  void page_left();

  // The page listens for events: from now on they go to it as push says. Answers what was kept
  // for it, to be delivered now, in order.
  std::vector<QueuedEvent> page_listens(Clock::time_point now);

 private:
  std::vector<QueuedEvent> take(Clock::time_point now);
  void keep_for_the_page();

  const Clock::duration spacing_;
  std::mutex mutex_;
  std::vector<QueuedEvent> queued_;
  bool scheduled_ = false;
  std::optional<Clock::time_point> last_delivery_;
  // The page a host starts with is still loading.
  bool page_listening_ = false;
};

}  // namespace quorvex
