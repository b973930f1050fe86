/*
 * Serves texts the host handed off through the app's own scheme: a 32-digit token under "/read/"
 * names one text in a process-wide TextHandoffs store. text_request_token checks the request's
 * origin, method and path shape; serve_text_request then takes the text from the store and answers
 * it through finish_with_text, or refuses with a permission error. schedule_handoff_sweep drops
 * expired texts from the GLib main loop and schedules itself again after a sweep that dropped any.
 */
#include "appshell/text_address.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/file_io.h"

namespace quorvex {

namespace {

constexpr std::string_view kOwnOrigin = "app://localhost";
// is_token accepts exactly 32 characters of 0-9 and a-f; uppercase hex or any other length is
// refused.
constexpr std::size_t kTokenLength = 32;

bool is_token(std::string_view text) {
  return text.size() == kTokenLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Every refusal finishes the request as a permission-denied GIO error carrying the given text.
void refuse(WebKitURISchemeRequest* request, const std::string& text) {
  g_autoptr(GError) error =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
}

// A handed-off text waits a minute: the page fetches its own at once, and one it never fetches
// (its page went away meanwhile) holds memory no longer than that.
constexpr std::chrono::seconds kHandoffLifetime{60};

// Keeps at most one sweep timeout pending: exchange returns the previous value, so a caller that
// finds it set returns at once.
std::atomic<bool> sweep_scheduled{false};

}  // namespace

// Allocated once and never deleted, so the store stays valid for the whole process.
TextHandoffs& text_handoffs() {
  // Room for two files of the largest size the host reads: the page fetches each at once.
  static TextHandoffs* const handoffs = new TextHandoffs(kHandoffLifetime, 2 * kMaxTextFileBytes);
  return *handoffs;
}

void schedule_handoff_sweep() {
  if (sweep_scheduled.exchange(true)) return;
  // Fires one second after the lifetime, so a text handed off when the sweep was scheduled has
  // expired by then.
  g_timeout_add_seconds(
      static_cast<guint>(kHandoffLifetime.count() + 1),
      [](gpointer) -> gboolean {
        // Cleared before sweeping so that the call below can schedule a new timeout.
        sweep_scheduled = false;
        if (text_handoffs().drop_expired() > 0) schedule_handoff_sweep();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

std::string text_address(std::string_view token) {
  return std::string(kOwnOrigin) + std::string(kTextAddressPath) + std::string(token);
}

Result<std::string> text_request_token(std::string_view path, std::string_view method,
                                       const char* origin) {
  if (origin && kOwnOrigin != origin) return fail("Refused request for a text of another origin");
  if (method != "GET") return fail("Refused request for a text: it can only be fetched");
  // "/read/" followed by 32 hex digits yields those 32 digits as the token.
  if (!path.starts_with(kTextAddressPath) || !is_token(path.substr(kTextAddressPath.size())))
    return fail("Refused request for a text: no text has this address");
  return std::string(path.substr(kTextAddressPath.size()));
}

void serve_text_request(WebKitURISchemeRequest* request, bool own_view, TextHandoffs& handoffs) {
  if (!own_view) return refuse(request, "Refused request for a text of another view");
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto token =
      text_request_token(uri ? g_uri_get_path(uri) : "", method ? method : "",
                         headers ? soup_message_headers_get_one(headers, "Origin") : nullptr);
  if (!token) return refuse(request, token.error());
  // Taking removes the text, so a second fetch of the same address is refused.
  auto text = handoffs.take(token.value());
  if (!text) return refuse(request, "No text waits under this address: it was taken or expired");
  finish_with_text(request, 200, "OK", "application/octet-stream", std::move(*text));
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const char* reason,
                      const char* content_type, std::string text) {
  // The text moves to the heap and the GBytes deletes it when its last reference goes, so the body
  // is never copied.
  auto* owned = new std::string(std::move(text));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_response_set_status(response, status, reason);
  SoupMessageHeaders* response_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(response_headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, response_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace quorvex
