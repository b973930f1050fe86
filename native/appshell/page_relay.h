#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/command_table.h"

namespace quorvex {

// The isolated script world of the relay. The page's own scripts live in the main world and can
// reach the command handler only through the relay's DOM events.
inline constexpr const char* kRelayWorld = "quorvex-bridge";
// The script message handler, in that world, that takes the page's requests.
inline constexpr const char* kRequestHandler = "quorvex";
// Where the relay posts requests that carry a long argument after their JSON line.
inline constexpr const char* kBridgePath = "/bridge";
inline constexpr const char* kBridgeContentType = "application/x-quorvex-request";

// The relay, for the page's top frame in kRelayWorld: it turns each "quorvex:request" DOM event
// of the page into a request to the host and the host's answer into a "quorvex:reply" DOM event.
std::string relay_script();

// Where a request taken from the page goes: its command, its arguments and the responder that
// answers it, once, at once or later, always on the main thread.
using RequestRoute =
    std::function<void(std::string command, nlohmann::ordered_json args, Responder respond)>;

// Takes one request the relay posted to kRequestHandler (`value`, to be answered through
// `reply`) and hands it to `route`; a request that cannot be read is refused at once.
void take_script_message(JSCValue* value, WebKitScriptMessageReply* reply,
                         const RequestRoute& route);

}  // namespace quorvex
