#pragma once

// Every file the host fetches for the tools and for the application's own update comes through
// `download_with_retries`: streamed into "{destination}.new" in up to three attempts, with
// "download-progress" events on the way.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "commands/download_limits.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Sends "download-progress" with `tool`, `percentage` (as computed, not clamped) and `status`.
void emit_tool_progress(App& app, const std::string& tool, double percentage,
                        const std::string& status);

// Downloads `url` into the ".new" file of `destination` and answers that file's path; never
// touches `destination` itself. `label` is the events' `tool`.
Result<std::string> download_with_retries(App& app, const std::string& label,
                                          const std::string& url, const std::string& destination,
                                          const DownloadLimits& limits = release_download_limits());

// Downloads with `download_with_retries`, checks the file against the SHA-256 its release
// publishes, gives it `mode`, and puts it into place with `replace_file_with_backup`. A file whose
// digest differs is deleted and nothing else changes.
Status download_tool_file(App& app, const std::string& label, const std::string& url,
                          const std::string& destination, const std::string& expected_sha256,
                          mode_t mode);

// The SHA-256 of a file's content as 64 lower-case hex digits.
Result<std::string> sha256_file(const std::string& path);

// The digest a checksum list gives for `file_name`: a line "{digest}  {name}" or
// "{digest} *{name}" (the text and binary forms of sha256sum), digits in either case. A list
// holding one bare digest and nothing else (a per-file sum) gives that digest for any name.
std::optional<std::string> find_sha256(std::string_view checksum_list, std::string_view file_name);

}  // namespace quorvex
