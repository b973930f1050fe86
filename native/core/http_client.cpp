/*
 * Runs HTTP transfers through libcurl and follows redirects by hand. For each hop, perform checks
 * the address with check_fetch_url, rebuilds the header list and calls curl_easy_perform on one
 * easy handle. curl passes header lines to on_header_line, which hands them to read_header_line to
 * update the shared Exchange; it passes body pieces to on_body_piece and progress ticks to
 * on_progress through a StallWatch. Each callback stops the transfer by returning a value curl
 * treats as an abort, and leaves the reason in the Exchange or the watch. After each hop, perform
 * reads those flags in a fixed order before curl's own code.
 */
#include "core/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/utf8.h"

namespace quorvex {
namespace {

using http::Exchange;
using http::lower_ascii;
using http::trim_ascii;

// The number of redirects perform follows; a redirect that would be the eleventh fails instead.
constexpr int kMaxRedirects = 10;

// One deleter overloaded for the three curl types, so each unique_ptr alias below frees its object
// with the matching curl cleanup call.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// A header value may not hold control characters other than tab: a line break would let the
// value add headers of its own.
bool is_valid_header_value(std::string_view value) {
  // Bytes at 0x80 and above pass, so UTF-8 text in a value is allowed; only C0 controls other than
  // tab, and DEL, are refused.
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

bool is_loopback_host(std::string host) {
  host = lower_ascii(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address6;
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&address6);
  }
  in_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Copies the part out and frees curl's buffer at once; any curl error, including a part the URL
// lacks, becomes nullopt, which check_fetch_url reads as absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// call_once runs curl_global_init a single time, even when several threads reach their first
// transfer together.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning a count other than the line's size makes curl abort the transfer; perform then reports
// exchange.failure rather than curl's error.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  return http::read_header_line(*static_cast<Exchange*>(user), line) ? line.size() : 0;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  // Bodies of redirects are read and dropped.
  if (!exchange.final_response || length == 0) return length;
  // Counted before the check, so a 16 MiB limit allows exactly 16777216 bytes, and the piece that
  // brings the total past it is refused without reaching on_body.
  exchange.body_bytes += length;
  if (exchange.body_limit && exchange.body_bytes > *exchange.body_limit) {
    exchange.body_too_large = true;
    // Zero aborts the transfer; perform turns body_too_large into a read failure naming the limit.
    return 0;
  }
  // on_body is called without a check that it is set, so an Exchange passed to perform needs it
  // whenever a 2xx body can arrive.
  if (auto taken = exchange.on_body(std::string_view(data, length)); !taken) {
    exchange.failure = taken.failure();
    return 0;
  }
  return length;
}

// Watches one hop for a stall (the time since a byte last moved either way) and gives the
// caller its tick.
struct StallWatch {
  // Shared with the caller: on_tick is read from it, and a tick's failure is written back into it.
  Exchange& exchange;
  std::chrono::milliseconds limit;
  // Reset by perform before each hop, so time spent on an earlier hop never counts toward this
  // one's stall.
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // Bytes downloaded plus uploaded as last seen; curl's counters start again for each perform, so
  // perform zeroes this per hop too.
  curl_off_t moved = 0;
  // Set only by on_progress; perform checks it after curl_easy_perform returns, to word the stall
  // failure.
  bool stalled = false;
};

// curl calls this about once a second even while nothing arrives, connecting included.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  // A nonzero return aborts the transfer. The caller's tick runs first, so its failure wins over a
  // stall seen on the same tick.
  auto& watch = *static_cast<StallWatch*>(user);
  if (watch.exchange.on_tick) {
    if (auto going = watch.exchange.on_tick(); !going) {
      watch.exchange.failure = going.failure();
      return 1;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  // Any change in the byte total counts as progress, so one byte every 59 s keeps a 60 s limit
  // from firing.
  if (down + up != watch.moved) {
    watch.moved = down + up;
    watch.last_progress = now;
    return 0;
  }
  // Example with a 60 s limit: totals unchanged for 60 s mark the hop stalled. A limit of zero
  // never fires, leaving only the tick.
  if (watch.limit.count() <= 0 || now - watch.last_progress < watch.limit) return 0;
  watch.stalled = true;
  return 1;
}

// "16 MiB", "60 s": limits as the failure texts name them.
std::string bytes_text(std::uint64_t bytes) {
  // Example: 16777216 gives "16 MiB"; 1000 gives "1000 bytes".
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  return fmt::format("{} bytes", bytes);
}

std::string duration_text(std::chrono::milliseconds duration) {
  // Example: 60000 ms gives "60 s"; 1500 ms gives "1500 ms".
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

}  // namespace

namespace http {

std::string trim_ascii(std::string_view text) {
  // Only space, tab, CR and LF count as blank, which strips the CRLF ending curl leaves on each
  // header line.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string lower_ascii(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F valid arguments to std::tolower.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_visible_ascii(std::string_view value) {
  // Printable ASCII and tab only; an empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
  });
}

bool read_header_line(Exchange& exchange, std::string_view line) {
  // A status line starts a new response, since curl hands over the headers of every response in a
  // transfer (1xx, each redirect, the final one), so the per-response fields are cleared here.
  // Example: "HTTP/1.1 404 Not Found" has its first space at 8, and the three characters after it
  // give 404; with no space the status stays 0.
  if (line.starts_with("HTTP/")) {
    exchange.status = 0;
    exchange.has_location = false;
    exchange.content_type.reset();
    exchange.content_length.reset();
    exchange.final_response = false;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      exchange.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return true;
  }
  // The blank line ends one response's headers; its status then decides whether the transfer goes
  // on.
  if (line == "\r\n" || line == "\n") {
    const long status = exchange.status;
    const bool informational = status >= 100 && status < 200;
    // A 3xx counts as a redirect only with a Location header; without one it falls through to the
    // failure below, like any status outside 2xx.
    const bool redirect = status >= 300 && status < 400 && exchange.has_location;
    if (informational || redirect) return true;
    if (status < 200 || status > 299) {
      // Returning false makes curl abort; the failure stays in the exchange for perform to return.
      exchange.failure =
          exchange.on_error_status
              ? exchange.on_error_status(status)
              : fail(fmt::format("HTTP {}: {}", http_status_text(status), exchange.caller_url));
      return false;
    }
    // Set only here, after a 2xx, so on_body_piece passes body pieces on and perform words later
    // failures with read_failure.
    exchange.final_response = true;
    if (exchange.on_final_headers) {
      if (auto accepted = exchange.on_final_headers(exchange.content_type); !accepted) {
        exchange.failure = accepted.failure();
        return false;
      }
    }
    return true;
  }
  const size_t colon = line.find(':');
  // Text without a colon is ignored.
  if (colon == std::string_view::npos) return true;
  const std::string name = lower_ascii(std::string(line.substr(0, colon)));
  if (name == "location") exchange.has_location = true;
  if (name == "content-length") {
    const std::string value = trim_ascii(line.substr(colon + 1));
    char* end = nullptr;
    // Kept only when strtoull consumes the whole trimmed value, so "1234" is kept and "12 kB" or
    // an empty value is not.
    const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0') exchange.content_length = length;
  }
  // Only the first Content-Type of a response is kept.
  if (name == "content-type" && !exchange.content_type) {
    exchange.content_type = trim_ascii(line.substr(colon + 1));
  }
  return true;
}

Status check_header_values(const std::vector<std::string>& headers, const std::string& prefix) {
  for (const std::string& header : headers) {
    // The failure names the header by the text before its first colon (the whole text when there
    // is none), made valid UTF-8 for the message.
    if (!is_valid_header_value(header)) {
      return fail(prefix +
                  "invalid header value: " + utf8_lossy(header.substr(0, header.find(':'))));
    }
  }
  return {};
}

// The request is taken by value because a redirected POST rewrites its body and headers for later
// hops.
Status perform(Request request, Exchange& exchange, const std::string& send_failure,
               const std::string& read_failure) {
  ensure_curl_initialised();
  CurlHandle handle(curl_easy_init());
  if (!handle) return fail("HTTP client error: the HTTP library could not start a transfer");
  CURL* curl = handle.get();
  // curl writes its detailed message here; the buffer lives in this frame, which outlasts every
  // perform on the handle.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  // Keeps curl from using signals for its timeouts, which a multi-threaded process needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The loop below follows redirects itself, so each hop passes check_fetch_url before it is
  // fetched.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A proxy's CONNECT answer would otherwise look like the final response.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  // The same Exchange serves every hop; read_header_line clears its per-response fields at each
  // status line.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  }
  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  StallWatch watch{exchange, request.stall_limit};
  // The progress callback is installed only when a stall limit or on_tick needs it.
  if (request.stall_limit.count() > 0 || exchange.on_tick) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  }
  // Copied into the exchange so that on_body_piece, which sees only the exchange, can enforce it.
  exchange.body_limit = request.max_body_bytes;
  if (request.post_body) {
    // The size is set before COPYPOSTFIELDS so curl copies that many bytes instead of stopping at
    // a zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.post_body->size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.post_body->c_str());
  }

  std::string url = request.url;
  // hop counts the redirects followed so far; hop 0 is the request's own URL.
  for (int hop = 0;; ++hop) {
    if (auto allowed = check_fetch_url(url); !allowed) {
      // Example: a redirect to an ftp URL fails with send_failure, then "redirect refused: ", then
      // the scheme refusal from check_fetch_url.
      return fail(send_failure + (hop == 0 ? "" : "redirect refused: ") + allowed.error());
    }
    // Rebuilt on every hop because a POST turned into a GET drops a header.
    HeaderList headers;
    // curl adds "Expect: 100-continue" to larger bodies; browsers never wait for it.
    std::vector<std::string> lines = request.headers;
    // An empty "Expect:" makes curl send no Expect header at all.
    lines.emplace_back("Expect:");
    for (const std::string& line : lines) {
      curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
      if (!extended) return fail(send_failure + "out of memory");
      // Once the list is non-empty, curl_slist_append returns the same head, so the pointer is
      // released before reset; resetting directly would free the list the new pointer still heads.
      // On a null return the old list is still owned and gets freed.
      headers.release();
      headers.reset(extended);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    // Cleared so a message from an earlier hop is never reported for this one.
    error_text[0] = '\0';
    watch.last_progress = std::chrono::steady_clock::now();
    watch.moved = 0;
    const CURLcode code = curl_easy_perform(curl);
    // The checks run in this order because an abort by a callback also makes curl return an error
    // code; the reason the callbacks recorded is the one reported.
    if (exchange.failure) return *exchange.failure;
    if (exchange.body_too_large) {
      return fail(read_failure + "the answer is larger than " + bytes_text(*exchange.body_limit));
    }
    if (watch.stalled) {
      // A stall before the final response's headers is a send failure; a stall after them is a
      // read failure.
      return fail((exchange.final_response ? read_failure : send_failure) +
                  "no data received for " + duration_text(request.stall_limit));
    }
    if (code != CURLE_OK) {
      // curl's detailed message when it wrote one, otherwise the generic text for the code.
      const std::string cause = error_text[0] ? error_text : curl_easy_strerror(code);
      return fail((exchange.final_response ? read_failure : send_failure) + cause);
    }
    // A clean finish with a 2xx response ends the call with success.
    if (exchange.final_response) return {};

    // Only a redirect with a Location ends without a final response.
    char* next = nullptr;
    // With following turned off, curl still resolves the Location header to an absolute target,
    // and leaves null when there is none to use.
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    if (!next) return fail(send_failure + "redirect without a usable Location");
    // Reached at hop 10, after ten redirects were followed.
    if (hop == kMaxRedirects) {
      return fail(fmt::format("{}Maximum ({}) redirects followed", send_failure, kMaxRedirects));
    }
    url = next;
    const long status = exchange.status;
    // 307 and 308 keep the method and body, so the POST is repeated as it was.
    if (request.post_body && (status == 301 || status == 302 || status == 303)) {
      // Browsers repeat a redirected form post as a plain GET, without the form.
      request.post_body.reset();
      // Drops the first header, which Request describes as the form's Content-Type, because the
      // body it described is gone.
      request.headers.erase(request.headers.begin());
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
  }
}

// Example: "text/html; Charset=\"ISO-8859-1\"" is lower-cased; the text after "charset=" up to the
// next ';' is trimmed and unquoted, giving "iso-8859-1". The first "charset=" anywhere in the
// value is the one used.
std::optional<std::string> declared_charset(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  const std::string type = lower_ascii(*content_type);
  size_t at = type.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string value = type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trim_ascii(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value.empty() ? std::nullopt : std::optional(value);
}

std::string decode_body(const std::string& body, const std::optional<std::string>& charset) {
  if (!charset || *charset == "utf-8" || *charset == "utf8") return utf8_lossy(body);
  // Web pages that say Latin-1 or ASCII mean windows-1252.
  static const std::map<std::string, std::string> kAliases = {
      {"iso-8859-1", "WINDOWS-1252"},
      {"latin1", "WINDOWS-1252"},
      {"us-ascii", "WINDOWS-1252"},
      {"ascii", "WINDOWS-1252"},
  };
  // A charset outside the alias table goes to g_convert under its declared name.
  const auto alias = kAliases.find(*charset);
  const std::string from = alias == kAliases.end() ? *charset : alias->second;
  gsize written = 0;
  gchar* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8", from.c_str(),
                               nullptr, &written, nullptr);
  // g_convert returns null for an unknown charset or bytes it cannot convert; the raw body is then
  // read as UTF-8 instead.
  if (!converted) return utf8_lossy(body);
  std::string text(converted, written);
  g_free(converted);
  // written excludes the terminator g_convert adds; the result goes through utf8_lossy like every
  // other path.
  return utf8_lossy(text);
}

}  // namespace http

// Every byte at 0x80 or above is dropped, so each byte of a multi-byte UTF-8 character goes.
// Example: "Agent é\r\n" keeps "Agent ", and the trim gives "Agent".
std::string clean_header_override(const std::optional<std::string>& value, const char* fallback) {
  if (!value) return fallback;
  std::string kept;
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && c != '\r' && c != '\n') kept.push_back(c);
  }
  const std::string cleaned(trim_unicode_whitespace(kept));
  // A value that is empty after cleaning gives the fallback, just as a missing one does.
  return cleaned.empty() ? fallback : cleaned;
}

std::string http_status_text(long code) {
  static const std::map<long, const char*> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto reason = kReasons.find(code);
  // Example: 404 gives "404 Not Found"; a code missing from the table, such as 299, gives "299
  // <unknown status code>".
  return fmt::format("{} {}", code,
                     reason == kReasons.end() ? "<unknown status code>" : reason->second);
}

Status check_fetch_url(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed) return fail("out of memory");
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      code != CURLUE_OK) {
    // curl's own parse error text becomes the reason.
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
  }
  // Lower-cased before comparison; an absent scheme reads as empty and is refused.
  const std::string scheme = lower_ascii(url_part(parsed.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && scheme != "http") {
    return fail(fmt::format("the scheme \"{}\" is not allowed; use https", scheme));
  }
  // A user name or a password alone is enough to refuse the URL.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD)) {
    return fail("addresses carrying a user name or password are not allowed");
  }
  // Only plain http needs the loopback check; https may go to any host.
  if (scheme == "http" && !is_loopback_host(url_part(parsed.get(), CURLUPART_HOST).value_or(""))) {
    return fail("plain http is allowed only to this computer; use https");
  }
  return {};
}
}  // namespace quorvex
