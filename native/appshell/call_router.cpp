#include "appshell/call_router.h"

#include <fmt/format.h>

#include <cstdlib>

#include "appshell/shell_services.h"
#include "core/json_read.h"
#include "core/utf8.h"

namespace quorvex {

using json = nlohmann::ordered_json;

BridgeRequest parse_bridge_request(std::string_view text, std::optional<std::string> body) {
  BridgeRequest request;
  ShallowJson parsed = parse_json_shallow(text);
  if (!parsed.parse_error.empty()) {
    request.error = "Request is not valid JSON";
    return request;
  }
  json& message = parsed.value;
  if (!message.is_object()) {
    request.error = "Request must be a JSON object";
    return request;
  }
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number() || id->is_string())) {
    request.error = "Request has no `id` number";
    return request;
  }
  request.id = *id;
  // Refused only now, so that the answer still carries the request's id.
  if (parsed.too_deep) {
    request.error = fmt::format("Request nests deeper than {} levels", kMaxJsonDepth);
    return request;
  }
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    request.error = "Request has no `cmd` text";
    return request;
  }
  request.command = command->get<std::string>();
  auto args = message.find("args");
  request.args = args == message.end() ? json::object() : std::move(*args);
  auto body_key = message.find("body");
  if (!body && body_key == message.end()) return request;
  if (!body || body_key == message.end() || !body_key->is_string()) {
    request.error = "Request body has no argument name";
    return request;
  }
  const std::string& key = body_key->get_ref<const std::string&>();
  if (!request.args.is_object() || request.args.contains(key)) {
    request.error = fmt::format("Request body cannot be the argument `{}`", key);
    return request;
  }
  if (!is_valid_utf8(*body)) {
    request.error = "Request body is not UTF-8 text";
    return request;
  }
  request.args[key] = std::move(*body);
  return request;
}

std::string request_too_large_text(std::size_t limit) {
  return fmt::format("Request is larger than {} MiB", limit >> 20);
}

Result<std::string> read_declared_body(GInputStream* stream, const char* declared,
                                       std::size_t limit) {
  const std::string text = declared ? declared : "";
  char* end = nullptr;
  const unsigned long long length = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0')
    return fail("Request does not declare its length");
  if (length > limit) return fail(request_too_large_text(limit));
  std::string body(length, '\0');
  gsize got = 0;
  g_autoptr(GError) error = nullptr;
  if (stream && length > 0 &&
      !g_input_stream_read_all(stream, body.data(), body.size(), &got, nullptr, &error))
    return fail(std::string("Request could not be read: ") + error->message);
  char extra = 0;
  if (got < length || (stream && g_input_stream_read(stream, &extra, 1, nullptr, nullptr) > 0))
    return fail("Request is not as long as it declares");
  return body;
}

void route_posted_request(App& app, const ApplicationContext& context, GInputStream* stream,
                          const char* declared, Responder respond) {
  Result<std::string> text = read_declared_body(stream, declared);
  if (!text) return respond(text.failure());
  // The one buffer of the request carries the argument's text on into the command: its line is
  // taken off the front in place, and the rest moves instead of being copied.
  std::string& body = text.value();
  const std::size_t cut = body.find('\n');
  BridgeRequest request;
  if (cut == std::string::npos) {
    request = parse_bridge_request(body);
  } else {
    const std::string head = body.substr(0, cut);
    body.erase(0, cut + 1);
    request = parse_bridge_request(head, std::move(body));
  }
  if (!request.error.empty()) return respond(fail(request.error));
  route_call(app, context, std::move(request.command), std::move(request.args), std::move(respond));
}

void route_call(App& app, const ApplicationContext& context, std::string command, json args,
                Responder respond) {
  if (command.starts_with("plugin:")) {
    invoke_shell_service(app, context, command, args, std::move(respond));
    return;
  }
  // invoke_handler takes the responder only when it knows the name.
  Responder keep = respond;
  if (!invoke_handler(app, Call{command, std::move(args), std::move(respond)}))
    keep(fail(fmt::format("Command {} not found", command)));
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string reply_envelope(const Result<json>& result) {
  if (result) return dump_json(json{{"ok", true}, {"value", result.value()}});
  return dump_json(json{{"ok", false}, {"error", result.error()}});
}

}  // namespace quorvex
