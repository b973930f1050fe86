#pragma once

#include <cstddef>

#include "commands/command_args.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// Texts at least this long, read for a caller that takes them by address (`byAddress`), are
// handed off instead of carried in the reply.
constexpr std::size_t kHandoffBytes = 64 * 1024;

// Bridge bodies: decoded arguments in, the reply out. read_text_file answers the text; with
// `byAddress` true it answers {"text": …} for a short text, or for a long one
// {"address": …, "bytes": N}, where the page fetches the gzip of the text's N bytes once, within
// a minute. With `lines` true it reads the file line by line (see read_text_lines) and answers
// the kept text the same way, with "skipped" (whole lines left out) and "partial" (whether a line
// cut short ends the file) beside it. write_text_file with `append` true adds the contents at the
// end of the file it holds under `base`, in place (see append_text_file_versioned).
Result<nlohmann::ordered_json> read_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> write_text_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> rename_file_command(App& app, const Args& args);
Result<nlohmann::ordered_json> delete_file_command(App& app, const Args& args);

}  // namespace quorvex
