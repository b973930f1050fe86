#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quorvex {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `pos`, advancing it. Rejects overlong forms, surrogates and values
// above U+10FFFF; on failure `pos` moves past the longest valid prefix (at least one byte), which
// is how the replacement-character rule of the WHATWG decoder counts one error.
char32_t decode_one(std::string_view bytes, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    ++pos;
    return kInvalid;
  }
  size_t i = pos + 1;
  for (size_t n = 1; n < length; ++n, ++i) {
    if (i >= bytes.size()) {
      pos = i;
      return kInvalid;
    }
    const uint8_t next = byte(i);
    if (next < lower || next > upper) {
      pos = i;
      return kInvalid;
    }
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  pos = i;
  return value;
}

char32_t decode_last(std::string_view bytes, size_t& start) {
  // Walk back over continuation bytes to the lead byte of the final character.
  size_t lead = bytes.size() - 1;
  while (lead > 0 && bytes.size() - lead < 4 && (static_cast<uint8_t>(bytes[lead]) & 0xC0) == 0x80)
    --lead;
  size_t pos = lead;
  const char32_t value = decode_one(bytes, pos);
  if (value == kInvalid || pos != bytes.size()) return kInvalid;
  start = lead;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // State files are nearly all ASCII; eight such bytes at a time keep checking a file of tens
    // of megabytes cheap.
    std::uint64_t word;
    if (pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (decode_one(bytes, pos) == kInvalid) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    if (decode_one(bytes, pos) == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    size_t pos = 0;
    if (!is_white_space(decode_one(text, pos))) break;
    text.remove_prefix(pos);
  }
  while (!text.empty()) {
    size_t start = 0;
    if (!is_white_space(decode_last(text, start))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view first_unicode_word(std::string_view text) {
  text = trim_unicode_whitespace(text);
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end;
    if (is_white_space(decode_one(text, next))) break;
    end = next;
  }
  return text.substr(0, end);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace quorvex
