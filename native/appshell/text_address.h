#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/text_handoff.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quorvex {

// The page fetches a text the host handed off (see TextHandoffs) from an address of the app's
// own scheme: this path followed by the text's token.
inline constexpr std::string_view kTextAddressPath = "/read/";

// The texts read_text_file hands off, waiting for the page to fetch them.
TextHandoffs& text_handoffs();

// Forgets the texts nobody took in time, on the main loop, as long as any still wait.
void schedule_handoff_sweep();

// "app://localhost/read/<token>".
std::string text_address(std::string_view token);

// The token a request of the app's scheme names, or why it is refused: only a GET of the text
// path with a token of 32 lowercase hex digits, from our own page, which sends no "Origin" with
// its own requests (another origin names itself there).
Result<std::string> text_request_token(std::string_view path, std::string_view method,
                                       const char* origin);

// Answers a request of the text path: the text's bytes as they were handed off, once, or the
// refusal. A request from any view but the app's own (`own_view` false) is refused before its
// token is looked at.
void serve_text_request(WebKitURISchemeRequest* request, bool own_view, TextHandoffs& handoffs);

// Finishes a request of the app's scheme with `text` as its body. Such an answer is made for one
// request and is never kept in the web view's cache.
void finish_with_text(WebKitURISchemeRequest* request, int status, const char* reason,
                      const char* content_type, std::string text);

}  // namespace quorvex
