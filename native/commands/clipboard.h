#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.h"
#include "commands/command_table.h"
#include "core/app.h"
#include "core/result.h"

namespace quorvex {

// The texts a copy was given, turned into the paths of existing files, in order: blanks, line
// breaks, quotes and "file://" prefixes are dropped, relative paths are made absolute against the
// working folder, and paths whose file cannot be found are left out.
std::vector<std::string> clipboard_paths(const std::vector<std::string>& texts);

struct ClipboardPicture {
  std::string dib;  // 40-byte BITMAPINFOHEADER, then BGRA rows top to bottom
  std::string png;  // the same picture as an 8-bit RGBA PNG file
};

// A still picture (png, jpg, jpeg, webp, bmp by extension) decoded for the clipboard, or nothing
// for any other file or a picture that does not decode within 512 MiB.
std::optional<ClipboardPicture> image_file_to_clipboard_bitmap(const std::string& path);

// `copy_files_to_clipboard`: the files as text and as a file list, and one picture as PNG and BMP.
Status copy_files_to_clipboard(const std::vector<std::string>& paths);

// `read_text_from_clipboard`: the clipboard's text, "" when it holds none.
Result<std::string> read_text_from_clipboard();

// Bridge bodies: `copy_files_to_clipboard` {paths} answers null; `read_text_from_clipboard` {}
// answers the text.
Result<nlohmann::ordered_json> copy_files_to_clipboard_command(App& app, const Args& args);
Result<nlohmann::ordered_json> read_text_from_clipboard_command(App& app, const Args& args);

// `read_text_from_clipboard` {afterChange: n} reads nothing: it answers {"change": m} once the
// clipboard has changed owner m times since the host began watching and m is not n, at once when
// that is already so. The page learns of new clipboard contents this way instead of reading the
// clipboard over and over. Where the display reports no changes it fails. Without `afterChange`
// the call is the plain read above.
bool hold_for_clipboard_change(App& app, const Args& args, Responder& respond);

}  // namespace quorvex
