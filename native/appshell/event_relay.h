#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// A host event on its way to the page: its name and its payload as JSON text.
struct QueuedEvent {
  std::string name;
  std::string payload;
};

// Defines, in the relay's script world, the function that turns a list of queued events into one
// "quorvex:event" DOM event each, in order.
extern const char* const kEventRelayScript;

// The script that hands `events` to that function in one call.
std::string event_batch_script(const std::vector<QueuedEvent>& events);

}  // namespace quorvex
