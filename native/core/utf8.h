#pragma once

#include <string>
#include <string_view>

namespace quorvex {

bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD, so text from tools and
// file names always reaches the front end as valid JSON strings.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends. Invalid UTF-8 at an end stops trimming
// there rather than being treated as space.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first run of characters without Unicode White_Space, once both ends are trimmed; empty
// when there is none.
std::string_view first_unicode_word(std::string_view text);

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace quorvex
