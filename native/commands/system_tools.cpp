/*
 * Finds ways to upgrade a yt-dlp installed with pip or pipx, then runs them. pip_candidates reads
 * the script's "#!" line to find the Python that runs it, and resolves the script's real path to
 * detect a pipx environment. upgrade_ytdlp_via_pip runs the candidates in turn, each limited to
 * five minutes, and stops at the first exit status 0. When none succeeds, it reports only the last
 * candidate's failure.
 */
#include "commands/system_tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "commands/tools.h"
#include "core/file_io.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/child_process.h"

namespace quorvex {
namespace {

// pip fetches and installs over the network; a run that takes longer has hung.
constexpr std::uint64_t kPipTimeoutMs = 300'000;

// A single read of at most 512 bytes: a longer first line is cut at 512, a file without a newline
// gives all that was read, and an empty or unreadable file gives none.
std::optional<std::string> first_line(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  char buffer[512];
  const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<size_t>(got));
  return text.substr(0, text.find('\n'));
}

// Splits on runs of spaces, tabs and carriage returns: "  a\tb \r" gives {"a", "b"}, so a CRLF
// "#!" line loses its trailing \r. It never yields an empty word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> list;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r", at);
    if (start == std::string::npos) break;
    const size_t end = text.find_first_of(" \t\r", start);
    list.push_back(text.substr(start, end - start));
    at = end == std::string::npos ? text.size() : end;
  }
  return list;
}

// "/usr/bin/env" gives "env"; a name without a slash is returned unchanged.
std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The interpreter of a script's "#!" line, when it is a Python: "#!/usr/bin/python3" or
// "#!/usr/bin/env python3" (looked up on the search path).
std::optional<std::string> python_of(const std::string& script, const std::string& search_path) {
  const auto line = first_line(script);
  if (!line || !line->starts_with("#!")) return std::nullopt;
  const auto parts = words(line->substr(2));
  // front() is safe because words never yields an empty string; a relative interpreter such as
  // "#!python3" is refused.
  if (parts.empty() || parts[0].front() != '/') return std::nullopt;
  std::optional<std::string> interpreter = parts[0];
  if (base_name(parts[0]) == "env") {
    // env must be followed by a bare program name; "#!/usr/bin/env /opt/py" is refused rather than
    // searched for.
    if (parts.size() < 2 || parts[1].find('/') != std::string::npos) return std::nullopt;
    interpreter = find_executable_on_path(parts[1], search_path);
  }
  // Only the base name's start is tested: "/usr/bin/python3.11" passes, and "/bin/bash" is
  // refused.
  if (!interpreter || !base_name(*interpreter).starts_with("python")) return std::nullopt;
  return interpreter;
}

// Text for the success message only: the program is made valid UTF-8 and the arguments are joined
// with single spaces, without quoting.
std::string command_text(const PipCandidate& candidate) {
  std::string text = utf8_lossy(candidate.program);
  for (const std::string& arg : candidate.args) text += " " + arg;
  return text;
}

}  // namespace

std::vector<PipCandidate> pip_candidates(const std::optional<std::string>& system_path,
                                         const std::string& search_path) {
  std::vector<PipCandidate> candidates;
  if (!system_path) return candidates;
  // Blanks around the given path are ignored, and a relative path gives no candidates at all.
  const std::string path(trim_unicode_whitespace(*system_path));
  if (path.empty() || path.front() != '/') return candidates;
  if (const auto python = python_of(path, search_path)) {
    candidates.push_back({*python, {"-m", "pip", "install", "--upgrade", "yt-dlp"}});
  }
  // realpath follows links, so a link on the search path that points into a pipx environment is
  // still recognised. If realpath fails, no pipx candidate is added.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) &&
      std::string(resolved).find("/pipx/venvs/") != std::string::npos) {
    if (const auto pipx = find_executable_on_path("pipx", search_path)) {
      candidates.push_back({*pipx, {"upgrade", "yt-dlp"}});
    }
  }
  return candidates;
}

Result<std::string> upgrade_ytdlp_via_pip(const std::optional<std::string>& system_path) {
  // With PATH unset, the lookups run against an empty search path.
  const char* search_path = std::getenv("PATH");
  const auto candidates = pip_candidates(system_path, search_path ? search_path : "");
  if (candidates.empty()) {
    return fail(fmt::format(
        "pip upgrade failed: no Python interpreter or pipx environment runs {}, so pip cannot "
        "upgrade it",
        system_path ? utf8_lossy(*system_path)
                    : std::string("the yt-dlp in use (its path is unknown)")));
  }
  // Only the most recent failure is kept; each later candidate's failure overwrites the one before
  // it.
  std::string last;
  for (const PipCandidate& candidate : candidates) {
    const std::string program = utf8_lossy(candidate.program);
    auto run = platform::run_child(candidate.program, candidate.args, {}, kPipTimeoutMs);
    if (!run) {
      last = fmt::format("Failed to run {}: {}", program, run.error());
    } else if (run.value().timed_out) {
      // 300,000 ms / 1000 is reported as 300 seconds.
      last = fmt::format("Failed to run {}: stopped after {} seconds without finishing", program,
                         kPipTimeoutMs / 1000);
    } else if (run.value().wait_status == 0) {
      return "yt-dlp upgraded via " + command_text(candidate);
    } else {
      // Standard error is preferred; standard output is used only when standard error is blank
      // after trimming.
      std::string detail(trim_unicode_whitespace(utf8_lossy(run.value().stderr_bytes)));
      if (detail.empty()) detail = trim_unicode_whitespace(utf8_lossy(run.value().stdout_bytes));
      last = fmt::format("{} failed: {}", program, detail);
    }
  }
  return fail("pip upgrade failed: " + last);
}

Result<nlohmann::ordered_json> upgrade_ytdlp_via_pip_command(App&, const Args& args) {
  // A null or missing systemPath becomes nullopt, which leads to the "its path is unknown"
  // message.
  return reply_value(upgrade_ytdlp_via_pip(args.text_or_null("systemPath")));
}

}  // namespace quorvex
