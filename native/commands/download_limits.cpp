/*
 * Holds one streamed download to a byte ceiling and a time budget that grows with the transfer's
 * size. DownloadLimits carries the bounds and computes the budget. A DownloadWatch copies them,
 * starts its clock when constructed, and is then fed with the announced length and each received
 * piece; in_time compares the elapsed time to the budget worked out from what it has been fed so
 * far.
 */
#include "commands/download_limits.h"

#include <fmt/format.h>

#include <algorithm>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// "2 GiB", "80 MiB", "80.5 MiB", "12 bytes": a size as the refusals name it.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kGiB = kMiB << 10;
  // Below 1 MiB the count is exact bytes, so 100 KiB prints as "102400 bytes".
  if (bytes < kMiB) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  // Sizes that are not whole show one decimal place: 1.5 GiB prints as "1.5 GiB".
  if (bytes >= kGiB) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / kGiB);
  if (bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / kMiB);
}

std::string time_text(std::chrono::milliseconds time) {
  // Rounded up, so 59.2 s prints as "60 s" and 90 s as "2 min".
  if (time < 1min)
    return fmt::format("{} s", std::chrono::ceil<std::chrono::seconds>(time).count());
  return fmt::format("{} min", std::chrono::ceil<std::chrono::minutes>(time).count());
}

}  // namespace

std::chrono::milliseconds DownloadLimits::time_allowed(std::optional<std::uint64_t> announced,
                                                       std::uint64_t received) const {
  // The larger of the announced and received sizes, so a body that goes past its announced length
  // still gains time.
  const std::uint64_t bytes = std::max(announced.value_or(0), received);
  // A rate of zero is treated as 1 so the division below cannot divide by zero.
  const std::uint64_t rate = std::max<std::uint64_t>(slowest_rate, 1);
  // Whole seconds and the remainder are scaled apart so bytes * 1000 cannot overflow. For 16 MiB
  // at 16 KiB/s that is 1024 s, plus the 600 s base: 1624 s, printed as "28 min".
  return base_time + std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

DownloadLimits release_download_limits() {
  DownloadLimits limits;
  // 2 << 30 is 2 GiB; every other field keeps its default.
  limits.max_bytes = 2ull << 30;
  return limits;
}

DownloadWatch::DownloadWatch(const DownloadLimits& limits)
    : limits_(limits), started_(std::chrono::steady_clock::now()) {}

Status DownloadWatch::announced(std::optional<std::uint64_t> length) {
  // A missing or zero length leaves any earlier announced length in place.
  if (length && *length > 0) announced_ = length;
  if (announced_ && limits_.max_bytes && *announced_ > *limits_.max_bytes) {
    return fail(fmt::format("the server announces {}, more than the {} a download may hold",
                            size_text(*announced_), size_text(*limits_.max_bytes)));
  }
  return {};
}

Status DownloadWatch::received(std::uint64_t bytes) {
  // The total is cumulative across calls. Without max_bytes it never fails.
  received_ += bytes;
  if (limits_.max_bytes && received_ > *limits_.max_bytes) {
    return fail(fmt::format("the server sent more than {}, the most a download may hold",
                            size_text(*limits_.max_bytes)));
  }
  return {};
}

Status DownloadWatch::in_time() const {
  const auto allowed = limits_.time_allowed(announced_, received_);
  // The budget is recomputed on each call, so a body of unknown size earns more time as bytes
  // arrive.
  if (std::chrono::steady_clock::now() - started_ <= allowed) return {};
  if (announced_) {
    return fail(fmt::format("not finished after {}, the time allowed for {}", time_text(allowed),
                            size_text(*announced_)));
  }
  return fail(fmt::format("only {} arrived in {}, too slow to go on", size_text(received_),
                          time_text(allowed)));
}

}  // namespace quorvex
