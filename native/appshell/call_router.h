#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "commands/file_commands.h"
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

// The largest request the bridge address takes: a state file of the largest size the host writes,
// and its request line.
constexpr std::size_t kMaxBridgeBody = kMaxTextFileBytes + (1 << 20);

// "Request is larger than 257 MiB": the refusal of a request past `limit`.
std::string request_too_large_text(std::size_t limit = kMaxBridgeBody);

// Reads a request posted to the bridge address, whose sender declares its length in bytes
// (`declared`, the text of its header). A missing or unreadable declaration, and one above
// `limit`, is refused before a byte is read; otherwise the text is read into one buffer of the
// declared size, and a body longer or shorter than declared is refused.
Result<std::string> read_declared_body(GInputStream* stream, const char* declared,
                                       std::size_t limit = kMaxBridgeBody);

// Reads a request posted to the bridge address, whose sender declares its length (see
// read_declared_body): its JSON line, then after a line feed the text of the argument the line
// names under "body". Routes it like route_call; a request that cannot be read or parsed is
// answered with its refusal.
void route_posted_request(App& app, const ApplicationContext& context, GInputStream* stream,
                          const char* declared, Responder respond);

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
