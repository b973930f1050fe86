#include "appshell/page_relay.h"

#include <fmt/format.h>

#include "appshell/call_router.h"

namespace quorvex {

using json = nlohmann::ordered_json;

namespace {

// The relay; it is called with the longest request the bridge address takes, the text that
// refuses a longer one and the size of the parts a long request is posted in (see relay_script).
const char* const kRelayScript = R"JS(((maxBody, tooLarge, partBytes) => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quorvex;
  if (!handler) return;
  const reply = (id, envelope) =>
    window.dispatchEvent(
      new CustomEvent("quorvex:reply", { detail: JSON.stringify({ id, reply: envelope }) }),
    );
  window.addEventListener("quorvex:request", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    // A long argument follows the request's JSON line as plain text. The message handler would
    // convert tens of megabytes slowly on the way, so such a request is posted to the host's
    // bridge address instead, which takes the bytes as they are.
    const cut = text.indexOf("\n");
    const line = cut < 0 ? text : text.slice(0, cut);
    // The page writes the id first; reading it from there spares parsing a request that may
    // carry a whole archive (the host parses it anyway). Any other shape is parsed in full.
    const head = /^\{"id":(\d{1,15}),/.exec(line);
    let id = head ? Number(head[1]) : undefined;
    if (id === undefined) {
      try {
        id = JSON.parse(line).id;
      } catch {
        return;
      }
    }
    if (typeof id !== "number") return;
    // The bridge address takes the length declared first, so that it can refuse a body that is
    // too long before reading it and read the others into one buffer of the right size. A body
    // past the limit is not even posted: on its way the web view copies it into the host.
    const body = cut < 0 ? null : new TextEncoder().encode(text);
    if (body && body.byteLength > maxBody) {
      reply(id, { ok: false, error: tooLarge });
      return;
    }
    const post = (part, headers) =>
      fetch("app://localhost/bridge", {
        method: "POST",
        headers: {
          "Content-Type": "application/x-quorvex-request",
          "X-Quorvex-Length": String(body.byteLength),
          ...headers,
        },
        body: part,
      });
    // The web view keeps two copies of a posted body in the host while it is read; posted in
    // parts, a long body costs the host its own size once. The host takes each part before the
    // last with 202 and nothing else, and answers the last with the reply.
    const postInParts = async () => {
      const upload = crypto.randomUUID();
      for (let offset = 0; offset < body.byteLength; offset += partBytes) {
        const part = body.subarray(offset, offset + partBytes);
        const response = await post(part, {
          "X-Quorvex-Upload": upload,
          "X-Quorvex-Offset": String(offset),
        });
        if (response.status !== 202) return response.text();
      }
      return "";
    };
    // The host answers a posted request with the text of an error, which comes here as the
    // message of the rejection; a request it let go unanswered resolves with nothing.
    const sent = !body
      ? handler.postMessage(text).then(
          () => "",
          (error) => String(error && error.message),
        )
      : body.byteLength > partBytes
        ? postInParts()
        : post(body, {}).then((response) => response.text());
    sent.then(
      (answer) => {
        let envelope;
        try {
          envelope = JSON.parse(answer);
        } catch {
          envelope = { ok: false, error: "Malformed reply from the host" };
        }
        reply(id, envelope);
      },
      (error) => reply(id, { ok: false, error: String((error && error.message) || error) }),
    );
  });
}))JS";

}  // namespace

std::string relay_script() {
  return fmt::format("{}({}, {}, {});", kRelayScript, kMaxBridgeBody,
                     json(request_too_large_text()).dump(), kRequestPartBytes);
}

void take_script_message(JSCValue* value, WebKitScriptMessageReply* reply,
                         const RequestRoute& route) {
  // WebKit turns an answer's value into the page's in the script context it holds at that moment,
  // whichever context the value was made in, and it drops that context after a quiet spell and
  // makes a new one. A value made later in the context of the request's moment, kept alive until
  // then, crossed from one script engine into another, and dropping the last hold on it ended
  // that engine: the app crashed now and then inside JavaScriptCore. An error's text needs no
  // script context, so every answer goes as one and the relay reads the envelope from it; the
  // host keeps nothing of the page's script world.
  const auto answer = [](WebKitScriptMessageReply* to, const Result<json>& result) {
    webkit_script_message_reply_return_error_message(to, reply_envelope(result).c_str());
  };
  if (!jsc_value_is_string(value)) return answer(reply, fail("Request must be a JSON text"));
  g_autofree char* text = jsc_value_to_string(value);
  BridgeRequest request = parse_bridge_request(text);
  if (!request.error.empty()) return answer(reply, fail(request.error));
  // The answer may come later from a task.
  webkit_script_message_reply_ref(reply);
  route(std::move(request.command), std::move(request.args), [reply, answer](Result<json> result) {
    answer(reply, result);
    webkit_script_message_reply_unref(reply);
  });
}

}  // namespace quorvex
