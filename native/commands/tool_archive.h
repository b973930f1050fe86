#pragma once

// Unpacks the executables of a downloaded tool archive (ZIP or .tar.xz) flat into a folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// The largest entry extraction writes. Real tool executables stay far below it; an entry beyond
// it (a huge or sparse hostile entry) fails before it can fill the disk.
inline constexpr std::uint64_t kMaxExtractedEntryBytes = 512ull << 20;

// The file name of an archive entry path: its last component once "." parts are dropped and each
// ".." removes the part before it; a leading "/" or drive part is ignored. None when a ".." would
// climb above the archive's top, or the path holds a NUL.
std::optional<std::string> archive_entry_file_name(std::string_view path);

// Picks the entries whose file names equal one of `wanted` (Unicode lower case on both sides),
// wherever they lie, writes each to "{name}.new" in `target_dir` with mode 0755, and only once all
// of them are written puts them into place with `replace_file_with_backup`, under the wanted
// spelling. A failure anywhere leaves every executable as it was and removes the ".new" files it
// wrote. Sends "download-progress" steps at 99% under `label`. The format follows the name: a
// ".zip" archive is read as ZIP, anything else as a (.xz-compressed) tar.
Result<std::vector<std::string>> extract_zip_with_progress(App& app, const std::string& label,
                                                           const std::string& archive_path,
                                                           const std::string& target_dir,
                                                           const std::vector<std::string>& wanted);

}  // namespace quorvex
