#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvex {

// Texts the host hands to the page beside a reply rather than inside it. A reply is built as one
// JS string on the window's thread, escaped, and parsed again on its way to the page, which for a
// state file of tens of megabytes costs seconds; a handed-off text is fetched by the page as
// bytes. Each text waits under a token of 128 random bits, the only way to name it: the token is
// given out once (in the reply to the call that read the text), the text is taken once, and a
// text nobody takes is forgotten when its time is up.
class TextHandoffs {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `lifetime` is how long a text waits to be taken; `max_bytes` how much may wait at once.
  TextHandoffs(std::chrono::milliseconds lifetime, std::size_t max_bytes,
               Clock clock = &std::chrono::steady_clock::now);

  // Keeps `text` and answers its token (32 lowercase hex digits), or the refusal when the texts
  // waiting would pass the limit or no random token could be drawn.
  Result<std::string> put(std::string text);

  // The text under `token`, once: none for a token never given out, taken already or expired.
  std::optional<std::string> take(std::string_view token);

  // Forgets the texts whose time is up; answers how many still wait.
  std::size_t drop_expired();

 private:
  struct Waiting {
    std::string text;
    std::chrono::steady_clock::time_point expires;
  };

  void drop_expired_locked();

  const std::chrono::milliseconds lifetime_;
  const std::size_t max_bytes_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Waiting, std::less<>> waiting_;
  std::size_t waiting_bytes_ = 0;
};

// `text` in the gzip format, packed fast rather than small. The page takes a text of the app's
// scheme in pieces of 8 KiB, each a turn of the window's main loop, which for a 14 MiB state file
// adds up to seconds; packed, the same text is a tenth as many pieces.
Result<std::string> gzip(std::string_view text);

// 128 bits from the kernel's random source as 32 lowercase hex digits.
Result<std::string> random_token();

}  // namespace quorvex
