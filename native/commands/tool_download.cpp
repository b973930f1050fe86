/*
 * Fetches release files into a ".new" companion of their destination, retrying failed attempts and
 * reporting progress, and for tools checks the SHA-256 before handing off to
 * `replace_file_with_backup`. download_with_retries runs download_attempt up to kAttempts times.
 * Each attempt drives `http::perform` through Exchange callbacks: final headers check the
 * announced length and create the file; each body piece is checked against the limits, written and
 * reported through AttemptProgress; ticks enforce the time limits. A finished file must be
 * non-empty and is fsynced. find_sha256 picks a file's expected digest out of a published checksum
 * list.
 */
#include "commands/tool_download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <memory>
#include <vector>

#include "commands/release_client.h"
#include "commands/tool_replace.h"
#include "core/file_io.h"
#include "core/http_client.h"
#include "core/os_error.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// With three attempts, the retry events read "attempt 2/3" and "attempt 3/3".
constexpr int kAttempts = 3;
constexpr double kMebibyte = 1048576.0;
// Progress is also paced in time, so a fast local transfer does not flood the page with a
// hundred events a second.
constexpr auto kEventSpacing = 100ms;

// MiB with one decimal; for example, 5,242,880 bytes gives "5.0".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f}", bytes / kMebibyte); }

// Reports one attempt's progress: a known total in whole percentage points, an unknown one per
// MiB received, never closer together than kEventSpacing except for the first event at 100%.
class AttemptProgress {
 public:
  // `label_` is kept by reference, so the label must outlive this object, as it does inside
  // download_attempt.
  AttemptProgress(App& app, const std::string& label) : app_(app), label_(label) {}

  // A total of 0 stands for an unknown length: no opening event, and `add` reports per MiB
  // instead.
  void start(std::uint64_t total) {
    total_ = total;
    if (total_ > 0) send(0, fmt::format("Downloading 0.0 / {} MB...", megabytes(total_)));
  }

  void add(std::size_t bytes) {
    received_ += bytes;
    if (total_ > 0) {
      const double percentage = static_cast<double>(received_) / total_ * 100.0;
      const bool first_full = percentage >= 100.0 && !reached_full_;
      // With a known total, an event needs at least one more percentage point than the last one
      // sent. For example, after 1.2% the next can come at 2.2%. Reaching 100% is exempt.
      if (percentage < 100.0 && percentage < last_percentage_ + 1.0) return;
      // Only the first event at or past 100% skips the time spacing. Later ones, when more arrives
      // than was announced, stay paced, and their percentage can exceed 100.
      if (!first_full && Clock::now() - last_event_ < kEventSpacing) return;
      reached_full_ = reached_full_ || percentage >= 100.0;
      last_percentage_ = percentage;
      send(percentage,
           fmt::format("Downloading {} / {} MB...", megabytes(received_), megabytes(total_)));
    } else {
      // With an unknown total, an event needs a further 1,048,576 bytes and 100 ms. For example,
      // 1,100,000 bytes reports "1.0"; the next report needs 2,148,576.
      if (received_ - last_reported_ < 1048576) return;
      if (Clock::now() - last_event_ < kEventSpacing) return;
      last_reported_ = received_;
      send(0, fmt::format("Downloading {} MB...", megabytes(received_)));
    }
  }

 private:
  void send(double percentage, const std::string& status) {
    last_event_ = Clock::now();
    emit_tool_progress(app_, label_, percentage, status);
  }

  App& app_;
  const std::string& label_;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t last_reported_ = 0;
  double last_percentage_ = 0;
  bool reached_full_ = false;
  Clock::time_point last_event_{};
};

// One attempt: the ".new" file is created only once the server has answered with a 2xx status.
Result<std::string> download_attempt(App& app, const std::string& label, const std::string& url,
                                     const std::string& destination, const DownloadLimits& limits) {
  http::Request request{url, std::nullopt, {}};
  request.headers = {"User-Agent: " + tool_user_agent()};
  request.connect_timeout = limits.connect_timeout;
  request.stall_limit = limits.stall_limit;
  // The body streams to disk: its bound is the download's own, checked below with its own text.
  request.max_body_bytes = std::nullopt;

  DownloadWatch watch(limits);
  AttemptProgress progress(app, label);
  std::string new_path;
  UniqueFd file;
  http::Exchange exchange;
  exchange.caller_url = url;
  exchange.on_error_status = [](long status) {
    return fail("Download failed with status: " + http_status_text(status));
  };
  // Runs during the transfer so that the time limits can end even a stalled exchange.
  exchange.on_tick = [&]() -> Status {
    if (auto going = watch.in_time(); !going) return fail("Download interrupted: " + going.error());
    return {};
  };
  exchange.on_final_headers = [&](const std::optional<std::string>&) -> Status {
    if (auto allowed = watch.announced(exchange.content_length); !allowed)
      return fail("Download refused: " + allowed.error());
    progress.start(exchange.content_length.value_or(0));
    auto formed = new_file_path(destination);
    if (!formed) return formed.failure();
    new_path = formed.value();
    // A leftover of an earlier attempt or call goes first; a link placed there is replaced,
    // never written through.
    ::unlink(new_path.c_str());
    // O_NOFOLLOW makes the open fail if a link reappeared after the unlink. Mode 0644 lasts until
    // download_tool_file sets the final mode.
    file = UniqueFd(
        ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
      return fail(fmt::format("Failed to create {}: {}", utf8_lossy(new_path), os_error(errno)));
    }
    return {};
  };
  exchange.on_body = [&](std::string_view piece) -> Status {
    if (auto taken = watch.received(piece.size()); !taken)
      return fail("Download interrupted: " + taken.error());
    // `write_all` answers 0 on success, otherwise an error number for `os_error`.
    if (const int error = write_all(file.get(), piece)) {
      return fail(fmt::format("Failed to write {}: {}", utf8_lossy(new_path), os_error(error)));
    }
    progress.add(piece.size());
    return {};
  };

  Status outcome = http::perform(std::move(request), exchange,
                                 "Download request failed: ", "Download interrupted: ");
  if (outcome) {
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
      outcome = fail(fmt::format("Failed to read {}: {}", utf8_lossy(new_path), os_error(errno)));
    } else if (info.st_size == 0) {
      outcome = fail("Downloaded file is empty");
    } else if (::fsync(file.get()) != 0) {
      // Flushed before it can replace anything, so a crash never leaves a torn executable.
      outcome = fail(fmt::format("Failed to write {}: {}", utf8_lossy(new_path), os_error(errno)));
    }
  }
  // A close error is reported only when nothing failed before, so the first failure's message is
  // the one kept.
  if (const int error = file.close(); error && outcome) {
    outcome = fail(fmt::format("Failed to write {}: {}", utf8_lossy(new_path), os_error(error)));
  }
  if (!outcome) {
    // A partial file is of no use to the next attempt, and on a full disk it would keep the
    // space taken.
    if (!new_path.empty()) ::unlink(new_path.c_str());
    return outcome.failure();
  }
  return new_path;
}

}  // namespace

void emit_tool_progress(App& app, const std::string& tool, double percentage,
                        const std::string& status) {
  app.emit("download-progress",
           nlohmann::ordered_json{{"tool", tool}, {"percentage", percentage}, {"status", status}});
}

Result<std::string> download_with_retries(App& app, const std::string& label,
                                          const std::string& url, const std::string& destination,
                                          const DownloadLimits& limits) {
  // The loop runs at least once, so `last` is always set by the time it is dereferenced. Every
  // kind of failure is retried, at once and with no delay.
  std::optional<Failure> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      emit_tool_progress(app, label, 0,
                         fmt::format("Retrying download (attempt {}/{})...", attempt, kAttempts));
    }
    auto done = download_attempt(app, label, url, destination, limits);
    if (done) return done;
    last = done.failure();
  }
  return *last;
}

Status download_tool_file(App& app, const std::string& label, const std::string& url,
                          const std::string& destination, const std::string& expected_sha256,
                          mode_t mode) {
  // Uses the default release download limits.
  auto downloaded = download_with_retries(app, label, url, destination);
  if (!downloaded) return downloaded.failure();
  const std::string& new_path = downloaded.value();
  auto digest = sha256_file(new_path);
  Status checked;
  if (!digest) {
    checked = digest.failure();
  } else if (http::lower_ascii(expected_sha256) != digest.value()) {
    checked = fail(fmt::format(
        "Checksum mismatch for the {} download: the release publishes SHA-256 {}, the file "
        "received has {}; nothing was replaced",
        label, http::lower_ascii(expected_sha256), digest.value()));
  } else if (::chmod(new_path.c_str(), mode) != 0) {
    checked = fail(
        fmt::format("Failed to set the mode of {}: {}", utf8_lossy(new_path), os_error(errno)));
  }
  // On a read error, a digest mismatch or a chmod failure, the ".new" file is deleted and
  // `destination` is never touched.
  if (!checked) {
    ::unlink(new_path.c_str());
    return checked;
  }
  return replace_file_with_backup(destination, new_path);
}

Result<std::string> sha256_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return fail(fmt::format("Failed to read {}: {}", utf8_lossy(path), os_error(errno)));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Failed to compute SHA-256: the digest could not be set up");
  }
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(fmt::format("Failed to read {}: {}", utf8_lossy(path), os_error(errno)));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  // Each byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::optional<std::string> find_sha256(std::string_view checksum_list, std::string_view file_name) {
  const auto is_digest = [](std::string_view word) {
    return word.size() == 64 &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isxdigit(uint8_t(c)); });
  };
  std::vector<std::string> bare_digests;
  bool other_lines = false;
  size_t start = 0;
  while (start < checksum_list.size()) {
    size_t end = checksum_list.find('\n', start);
    if (end == std::string_view::npos) end = checksum_list.size();
    std::string line = http::trim_ascii(checksum_list.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // A line counts only if its first word, up to a space or tab, is 64 hex digits.
    const size_t gap = line.find_first_of(" \t");
    const std::string digest = line.substr(0, gap);
    if (!is_digest(digest)) {
      // Any line that is not a digest, or names another file, rules out the bare-digest fallback.
      other_lines = true;
      continue;
    }
    if (gap == std::string::npos) {
      bare_digests.push_back(http::lower_ascii(digest));
      continue;
    }
    // Trimming lets any run of spaces or tabs separate digest and name, and one leading '*' is
    // dropped. For example, "{64 hex} *tool.zip" matches "tool.zip" exactly.
    std::string name = http::trim_ascii(std::string_view(line).substr(gap));
    if (!name.empty() && name.front() == '*') name.erase(0, 1);
    if (name == file_name) return http::lower_ascii(digest);
    other_lines = true;
  }
  // One bare digest is accepted only when it is the sole meaningful line; two bare digests, or one
  // beside any other line, give none.
  if (bare_digests.size() == 1 && !other_lines) return bare_digests.front();
  return std::nullopt;
}

}  // namespace quorvex
