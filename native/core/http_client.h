#pragma once

// The host's one HTTP client: every transfer (form posts, media and thumbnail downloads, tool and
// application downloads, release lookups) goes through `http::perform`, so the address rules, the
// hand-followed redirects and the time limits hold for all of them alike.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvex {

// An override without its non-ASCII characters, carriage returns and line feeds, trimmed; the
// fallback when nothing is left.
std::string clean_header_override(const std::optional<std::string>& value, const char* fallback);

// "404 Not Found": the code and its standard reason phrase.
std::string http_status_text(long code);

// Answers the reason an address may not be fetched, or success: only http and https, no user name
// or password in it, and plain http only to this computer (a loopback address or "localhost").
Status check_fetch_url(const std::string& url);

namespace http {

// A body held in memory (a form's answer, a release description) may be at most this large; far
// above any real one, and small enough that a hostile server cannot exhaust the process.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

// A transfer during which nothing arrives (and nothing can be sent) for this long has stalled:
// it fails rather than holding its caller for ever.
constexpr std::chrono::seconds kStallLimit{60};

std::string trim_ascii(std::string_view text);
std::string lower_ascii(std::string text);
bool is_visible_ascii(std::string_view value);

// What one call learns from the responses it reads, hop by hop.
struct Exchange {
  // Called once the headers of the final response (2xx) are in; a failure stops the transfer.
  std::function<Status(const std::optional<std::string>& content_type)> on_final_headers;
  // Called with each non-empty piece of the final response's body.
  std::function<Status(std::string_view piece)> on_body;
  // Words the failure for a final response outside 2xx; without it the failure reads
  // "HTTP 404 Not Found: {url}".
  std::function<Failure(long status)> on_error_status;
  // Called about once a second for as long as the transfer runs, waiting included, so a limit
  // of the caller's own (a time that depends on the announced size) holds even while nothing
  // arrives; a failure stops the transfer.
  std::function<Status()> on_tick;

  // The current response.
  long status = 0;
  bool has_location = false;
  std::optional<std::string> content_type;
  bool final_response = false;

  // The final response's declared length, when it sends one.
  std::optional<std::uint64_t> content_length;

  // A failure the callbacks decided; it wins over curl's own error.
  std::optional<Failure> failure;
  std::string caller_url;

  // Kept by `perform`: the final body's size so far, against the request's limit.
  std::optional<std::uint64_t> body_limit;
  std::uint64_t body_bytes = 0;
  bool body_too_large = false;
};

struct Request {
  std::string url;
  std::optional<std::string> post_body;
  // Headers in the order they are sent; the first is dropped when a redirect turns a POST into a
  // GET (it is the form's Content-Type).
  std::vector<std::string> headers;
  // Zero means no limit: the time to connect, and the time the whole exchange may take.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // How long the transfer may go without a byte moving either way; zero means for ever.
  std::chrono::milliseconds stall_limit{kStallLimit};
  // The most the final body may hold; none for a body that streams to a file.
  std::optional<std::uint64_t> max_body_bytes{kMaxBodyBytes};
};

// Takes one header line of a response as curl hands it over (the status line, a header, or the
// blank line that ends the headers) into `exchange`. False stops the transfer: the final response
// is not a success, or `on_final_headers` refused it; `exchange.failure` says why.
bool read_header_line(Exchange& exchange, std::string_view line);

// Runs the request, following at most 10 redirects by hand so that every hop passes the same
// address rules as the first one. `send_failure` prefixes a failure before the final response,
// `read_failure` one while its body arrives: among them "no data received for 60 s" when the
// transfer stalls and "the answer is larger than 16 MiB" when the body passes its limit.
Status perform(Request request, Exchange& exchange, const std::string& send_failure,
               const std::string& read_failure);

// The charset a Content-Type declares, lower-cased, or none.
std::optional<std::string> declared_charset(const std::optional<std::string>& content_type);

// Decodes a body by its declared charset; UTF-8 when it declares none or one this system cannot
// convert. Invalid bytes become U+FFFD rather than failing the call.
std::string decode_body(const std::string& body, const std::optional<std::string>& charset);

// Refuses a header line holding control characters, naming the header after `prefix`.
Status check_header_values(const std::vector<std::string>& headers, const std::string& prefix);

}  // namespace http
}  // namespace quorvex
