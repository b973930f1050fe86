#pragma once

#include <optional>
#include <string>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/http_client.h"
#include "core/result.h"

namespace quorvex {

inline constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/136.0.0.0 Safari/537.36 Quorvex/1.0";
inline constexpr const char* kDefaultAcceptLanguage = "en-US,en;q=0.9";

// Posts an already URL-encoded form with the headers of a browser and answers the response text.
Result<std::string> post_form_for_text(const std::string& url, const std::string& body,
                                       const std::optional<std::string>& referer,
                                       const std::optional<std::string>& origin,
                                       const std::optional<std::string>& user_agent,
                                       const std::optional<std::string>& accept_language);

// Fetches a media or image address into `dest`. The body streams into a temporary file beside
// `dest`, which replaces `dest` only once the whole body has arrived.
Status download_url_to_file(const std::string& url, const std::string& dest,
                            const std::optional<std::string>& referer,
                            const std::optional<std::string>& user_agent,
                            const std::optional<std::string>& accept_language);

// Bridge bodies: decoded arguments in, the reply out.
Result<nlohmann::ordered_json> post_form_for_text_command(App& app, const Args& args);
Result<nlohmann::ordered_json> download_url_to_file_command(App& app, const Args& args);

}  // namespace quorvex
