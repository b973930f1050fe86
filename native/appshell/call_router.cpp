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

namespace {

// A length or an offset as a header gives it: decimal digits only.
std::optional<std::size_t> read_decimal(const char* text) {
  const std::string_view digits = text ? text : "";
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  // Past its range strtoull answers its largest value, which every limit refuses.
  return std::strtoull(text, nullptr, 10);
}

// Reads from `stream` into `room` until the stream ends or the room is full; answers how many
// bytes came, or a refusal when more follow a full room.
Result<std::size_t> read_into(GInputStream* stream, char* room, std::size_t size) {
  gsize got = 0;
  g_autoptr(GError) error = nullptr;
  if (stream && size > 0 && !g_input_stream_read_all(stream, room, size, &got, nullptr, &error))
    return fail(std::string("Request could not be read: ") + error->message);
  char extra = 0;
  if (got == size && stream && g_input_stream_read(stream, &extra, 1, nullptr, nullptr) > 0)
    return fail("Request is not as long as it declares");
  return static_cast<std::size_t>(got);
}

// Routes a whole request: its JSON line, then after a line feed the text of the long argument.
// The one buffer it came in carries that text on into the command: the line is taken off the
// front in place, and the rest moves instead of being copied.
void route_request_text(App& app, const ApplicationContext& context, std::string text,
                        Responder respond) {
  const std::size_t cut = text.find('\n');
  BridgeRequest request;
  if (cut == std::string::npos) {
    request = parse_bridge_request(text);
  } else {
    const std::string head = text.substr(0, cut);
    text.erase(0, cut + 1);
    request = parse_bridge_request(head, std::move(text));
  }
  if (!request.error.empty()) return respond(fail(request.error));
  route_call(app, context, std::move(request.command), std::move(request.args), std::move(respond));
}

// Uploads that may be under way at once: the page saves a few state files side by side, and
// each unfinished one holds a buffer of its full length.
constexpr std::size_t kMaxUploads = 4;

}  // namespace

Result<std::string> read_declared_body(GInputStream* stream, const char* declared,
                                       std::size_t limit) {
  const auto length = read_decimal(declared);
  if (!length) return fail("Request does not declare its length");
  if (*length > limit) return fail(request_too_large_text(limit));
  std::string body(*length, '\0');
  auto got = read_into(stream, body.data(), body.size());
  if (!got) return got.failure();
  if (got.value() < *length) return fail("Request is not as long as it declares");
  return body;
}

Result<std::optional<std::string>> RequestParts::take(const char* upload, const char* declared,
                                                      const char* offset, GInputStream* stream) {
  const std::string_view name = upload ? upload : "";
  if (name.empty()) return fail("Request part has no upload name");
  auto found = uploads_.find(name);
  // Any refusal ends the upload: its later parts are refused as out of order.
  auto refuse = [&](std::string text) -> Result<std::optional<std::string>> {
    if (found != uploads_.end()) uploads_.erase(found);
    return fail(std::move(text));
  };
  const auto length = read_decimal(declared);
  if (!length) return refuse("Request does not declare its length");
  if (*length > kMaxBridgeBody) return refuse(request_too_large_text());
  const auto start = read_decimal(offset);
  const std::size_t received = found == uploads_.end() ? 0 : found->second.received;
  if (!start || *start != received) return refuse("Request part arrived out of order");
  if (found == uploads_.end()) {
    if (uploads_.size() >= kMaxUploads)
      return fail("Too many requests are arriving in parts at once");
    found = uploads_.emplace(std::string(name), Upload{std::string(*length, '\0'), 0}).first;
  }
  Upload& whole = found->second;
  if (whole.text.size() != *length) return refuse("Request parts declare different lengths");
  auto got = read_into(stream, whole.text.data() + whole.received, *length - whole.received);
  if (!got) return refuse(got.error());
  whole.received += got.value();
  if (whole.received < *length) return std::optional<std::string>();
  std::string text = std::move(whole.text);
  uploads_.erase(found);
  return std::optional<std::string>(std::move(text));
}

void route_posted_request(App& app, const ApplicationContext& context, RequestParts& parts,
                          const PostedHeaders& headers, GInputStream* stream,
                          const std::function<void()>& part_taken, Responder respond) {
  if (!headers.upload) {
    Result<std::string> text = read_declared_body(stream, headers.declared);
    if (!text) return respond(text.failure());
    return route_request_text(app, context, std::move(text).value(), std::move(respond));
  }
  auto part = parts.take(headers.upload, headers.declared, headers.offset, stream);
  if (!part) return respond(part.failure());
  if (!part.value()) return part_taken();
  route_request_text(app, context, std::move(*part.value()), std::move(respond));
}

void route_call(App& app, const ApplicationContext& context, std::string command, json args,
                Responder respond) {
  if (command.starts_with("plugin:")) {
    invoke_shell_service(app, context, command, args, std::move(respond));
    return;
  }
  // invoke_host_command takes the responder only when it knows the name.
  Responder keep = respond;
  if (!invoke_host_command(app, shell_services_for(context),
                           Call{command, std::move(args), std::move(respond)}))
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
