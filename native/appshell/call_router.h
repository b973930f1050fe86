#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "config/context.h"
#include "core/app.h"
#include "core/file_io.h"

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

// The most one post to the bridge address carries; the relay posts a longer request in parts of
// this size. The web view keeps two copies of a posted body in the host while the host reads it:
// a state file of hundreds of megabytes in one post would cost the host three times its size.
constexpr std::size_t kRequestPartBytes = 4 << 20;

// Puts together the requests that the relay posts in parts. Each part names its upload (a name
// the relay makes up), the length of the whole request and the offset of its first byte; the
// parts of an upload come one after the other. The request is read into one buffer of the length
// it declares, so it costs the host its size once.
class RequestParts {
 public:
  // Reads one part from `stream`, given the texts of its headers. Answers the whole request once
  // its last part is in, none while parts are still to come, or the refusal, after which the
  // upload is forgotten.
  Result<std::optional<std::string>> take(const char* upload, const char* declared,
                                          const char* offset, GInputStream* stream);
  // Forgets the uploads not finished: the page that posted them has gone.
  void clear() { uploads_.clear(); }

 private:
  struct Upload {
    std::string text;
    std::size_t received = 0;
  };
  std::map<std::string, Upload, std::less<>> uploads_;
};

// The headers a post to the bridge address carries: the length it declares, and for a part of a
// longer request its upload's name and its offset (none otherwise).
struct PostedHeaders {
  const char* declared = nullptr;
  const char* upload = nullptr;
  const char* offset = nullptr;
};

// Reads a request posted to the bridge address, whole (see read_declared_body) or in parts (see
// RequestParts): its JSON line, then after a line feed the text of the argument the line names
// under "body". Routes it like route_call once it is whole; a part before the last is answered
// through `part_taken`, and a request that cannot be read or parsed with its refusal.
void route_posted_request(App& app, const ApplicationContext& context, RequestParts& parts,
                          const PostedHeaders& headers, GInputStream* stream,
                          const std::function<void()>& part_taken, Responder respond);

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
