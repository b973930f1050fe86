// What a server or a caller can put into a transfer: an address (every redirect hop passes this
// check), header values, response header lines and a body in a declared charset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/utf8.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)check_fetch_url(input);

  // A header value that passes the check cannot start a line of its own.
  const std::vector<std::string> headers = {"X-Fuzz: " + input};
  if (http::check_header_values(headers, "") &&
      headers[0].find_first_of("\r\n") != std::string::npos) {
    std::abort();
  }
  const std::string cleaned = clean_header_override(input, "fallback");
  if (cleaned.find_first_of("\r\n") != std::string::npos) std::abort();

  // The input as a response's header block, line by line, then its body.
  http::Exchange exchange;
  exchange.caller_url = "https://example.test/";
  exchange.on_final_headers = [](const std::optional<std::string>&) { return Status{}; };
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    end = end == std::string::npos ? input.size() : end + 1;
    if (!http::read_header_line(exchange, std::string_view(input).substr(start, end - start)))
      break;
    start = end;
  }
  const std::string body = input.substr(start);
  const std::string text = http::decode_body(body, http::declared_charset(exchange.content_type));
  if (!is_valid_utf8(text)) std::abort();
  return 0;
}
