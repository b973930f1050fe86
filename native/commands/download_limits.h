#pragma once

// The bounds of a download that streams to a file. Such a body is never held in memory, so the
// limit of answers held in memory does not apply; these keep a broken or hostile server from
// holding a transfer for ever or filling the disk.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvex {

struct DownloadLimits {
  // A larger announced length is refused before anything is written; a body that passes it is
  // cut off. None: no bound (media, which may be of any size).
  std::optional<std::uint64_t> max_bytes;
  std::chrono::milliseconds connect_timeout{20'000};
  // The longest wait for the response or for the next piece of the body.
  std::chrono::milliseconds stall_limit{45'000};
  // The whole attempt may take `base_time` plus the time its size takes at `slowest_rate` bytes
  // a second: the announced size, or for a body of unknown size what has arrived so far. A
  // server that trickles a byte now and then, just inside the stall limit, so ends in time.
  std::chrono::milliseconds base_time{10 * 60'000};
  std::uint64_t slowest_rate = 16 * 1024;

  std::chrono::milliseconds time_allowed(std::optional<std::uint64_t> announced,
                                         std::uint64_t received) const;
};

// The limits of a tool or application release: 2 GiB is far above any real one (the largest
// tool archive is about 100 MiB).
DownloadLimits release_download_limits();

// Holds one attempt of a download to its limits. Each check answers the cause of a refusal,
// without the caller's prefix.
class DownloadWatch {
 public:
  explicit DownloadWatch(const DownloadLimits& limits);

  // With the final response's head, before anything is written: refuses an announced length
  // above the size limit ("the server announces 3 GiB, more than the 2 GiB a download may
  // hold").
  Status announced(std::optional<std::uint64_t> length);
  // With each piece of the body ("the server sent more than 2 GiB, the most a download may
  // hold").
  Status received(std::uint64_t bytes);
  // About once a second, waiting included ("not finished after 95 min, the time allowed for
  // 80 MiB"; without a length "only 0.1 MiB arrived in 10 min, too slow to go on").
  Status in_time() const;

 private:
  DownloadLimits limits_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
};

}  // namespace quorvex
