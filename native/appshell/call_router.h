#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "config/context.h"
#include "core/app.h"

namespace quorvex {

// One request as the page's relay or the test bridge sends it: {"id":…,"cmd":"…","args":{…}}.
struct BridgeRequest {
  nlohmann::ordered_json id;  // null when the text carried none that could be read
  std::string command;
  nlohmann::ordered_json args;
  std::string error;  // not empty: the request is refused with this text
};

// `body`, when given, is the UTF-8 text of the one argument that the request names under "body"
// instead of carrying it (long contents travel as bytes beside the request).
BridgeRequest parse_bridge_request(std::string_view text,
                                   std::optional<std::string> body = std::nullopt);

// Sends a call where it belongs: names beginning "plugin:" to the shell services, the rest to the
// host's command table; an unknown host command fails with "Command {name} not found".
void route_call(App& app, const ApplicationContext& context, std::string command,
                nlohmann::ordered_json args, Responder respond);

// JSON text of {"ok":true,"value":…} or {"ok":false,"error":"…"}. Text that is not UTF-8 is
// repaired rather than lost.
std::string reply_envelope(const Result<nlohmann::ordered_json>& result);

// JSON text that never throws on strings that are not UTF-8.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace quorvex
