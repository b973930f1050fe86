/*
 * Builds release host URLs from environment variables or built-in defaults, and fetches release
 * bodies with a size cap enforced piece by piece as they stream in.
 */
#include "commands/release_client.h"

#include <fmt/format.h>

#include <cstdlib>

#include "config/context.h"
#include "core/http_client.h"
#include "core/json_read.h"

namespace quorvex {
std::string release_host_url(ReleaseHost host) {
  struct Setting {
    const char* variable;
    const char* fallback;
  };
  static constexpr Setting kSettings[] = {
      {"QUORVEX_GITHUB_URL", "https://github.com"},
      {"QUORVEX_GITHUB_API_URL", "https://api.github.com"},
      {"QUORVEX_FFMPEG_VERSION_URL", "https://www.gyan.dev"},
      {"QUORVEX_DENO_URL", "https://dl.deno.land"},
  };
  // The enum value indexes the table directly, so the rows must keep the enum's order.
  const auto [variable, fallback] = kSettings[static_cast<int>(host)];
  const char* set = std::getenv(variable);
  std::string base = set && *set ? set : fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string tool_user_agent() { return std::string("Quorvex/") + kAppVersion; }

Result<std::string> fetch_release_body(const ReleaseRequest& request) {
  http::Request get{request.url, std::nullopt, {}};
  get.headers = {"Accept: " + request.accept, "User-Agent: " + tool_user_agent()};
  get.connect_timeout = request.connect_timeout;
  get.total_timeout = request.total_timeout;

  http::Exchange exchange;
  exchange.caller_url = request.url;
  // The caller's wording is used when one is given.
  exchange.on_error_status = request.on_error_status ? request.on_error_status : [](long status) {
    return fail("HTTP " + http_status_text(status));
  };
  std::string body;
  exchange.on_body = [&](std::string_view piece) -> Status {
    // The check runs before appending, so the body never grows past max_bytes: with a cap of 1000
    // and 900 bytes held, a 200-byte piece fails.
    if (body.size() + piece.size() > request.max_bytes) {
      return fail(
          fmt::format("Read body failed: the response is larger than {} bytes", request.max_bytes));
    }
    body.append(piece);
    return {};
  };
  if (auto done = http::perform(std::move(get), exchange, "Request failed: ", "Read body failed: ");
      !done) {
    return done.failure();
  }
  return body;
}

Result<nlohmann::ordered_json> parse_release_json(const std::string& body) {
  auto value = parse_json(body);
  if (!value) return fail("Failed to parse JSON response: " + value.error());
  return value;
}

}  // namespace quorvex
