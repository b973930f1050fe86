/*
 * Keeps texts in a mutex-guarded map from random token to text and expiry, with a running byte
 * total checked against a cap; put, take and drop_expired each purge expired entries under the
 * lock before acting. The file also packs text as gzip through GIO's zlib converter and draws
 * tokens from getrandom.
 */
#include "core/text_handoff.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"

namespace quorvex {

TextHandoffs::TextHandoffs(std::chrono::milliseconds lifetime, std::size_t max_bytes, Clock clock)
    : lifetime_(lifetime), max_bytes_(max_bytes), clock_(std::move(clock)) {}

Result<std::string> TextHandoffs::put(std::string text) {
  // The token is drawn before the lock is taken, so the kernel call never holds up other callers.
  auto token = random_token();
  if (!token) return token;
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  // Subtracting instead of adding keeps the sum from overflowing; with a cap of 100 and 60 bytes
  // waiting, a 41-byte text is refused and a 40-byte one fits.
  if (text.size() > max_bytes_ - waiting_bytes_)
    return fail("Too many long texts are waiting for the page to fetch them");
  waiting_bytes_ += text.size();
  waiting_.insert_or_assign(token.value(), Waiting{std::move(text), clock_() + lifetime_});
  return token;
}

std::optional<std::string> TextHandoffs::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  auto found = waiting_.find(token);
  if (found == waiting_.end()) return std::nullopt;
  std::string text = std::move(found->second.text);
  waiting_bytes_ -= text.size();
  waiting_.erase(found);
  return text;
}

std::size_t TextHandoffs::drop_expired() {
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  return waiting_.size();
}

void TextHandoffs::drop_expired_locked() {
  const auto now = clock_();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // A text expires at its deadline, not after it: put at time 0 with a lifetime of 1000 ms, it
    // is dropped by any call made at 1000 ms or later.
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    waiting_bytes_ -= it->second.text.size();
    it = waiting_.erase(it);
  }
}

Result<std::string> gzip(std::string_view text) {
  g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
  std::string packed;
  std::size_t in = 0;
  for (;;) {
    // Room for the next piece; packed text is rarely longer than what it packs.
    const std::size_t at = packed.size();
    // Each round grows the buffer by the larger of 64 KiB and a quarter of the input not yet read;
    // for a 14 MiB text the first round adds 3.5 MiB.
    packed.resize(at + std::max<std::size_t>(64 * 1024, (text.size() - in) / 4));
    gsize read = 0;
    gsize written = 0;
    g_autoptr(GError) error = nullptr;
    const GConverterResult result = g_converter_convert(
        G_CONVERTER(compressor), text.data() + in, text.size() - in, packed.data() + at,
        packed.size() - at, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    if (result == G_CONVERTER_ERROR)
      return fail(std::string("Could not pack a text: ") + error->message);
    in += read;
    packed.resize(at + written);
    if (result == G_CONVERTER_FINISHED) return packed;
  }
}

Result<std::string> random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t count = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail("Could not draw a random token: " + os_error(errno));
    got += static_cast<std::size_t>(count);
  }
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    token += hex[byte >> 4];
    token += hex[byte & 15];
  }
  return token;
}

}  // namespace quorvex
