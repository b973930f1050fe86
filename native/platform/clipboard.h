#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvex {

// What a copy puts on the system clipboard. Text is always offered; file addresses let file
// managers paste the files; a picture lets image editors paste it.
struct ClipboardOffer {
  std::string text;
  std::vector<std::string> file_uris;  // "file://" addresses
  std::string png;                     // encoded picture, empty for none
  std::string bmp;
};

// Reads the clipboard's text ("" when it holds none). Never waits longer than `budget`: an owner
// that does not answer in time gives a failure instead of a frozen window. Main thread only.
Result<std::string> read_clipboard_text(std::chrono::milliseconds budget);

// Calls `on_change` each time the clipboard gets a new owner (another program's copy, or this
// one's), as the X server reports it; nothing runs while the clipboard stays as it is. Fails where
// the display reports no such changes. Main thread only; each call adds one more watcher.
Status watch_clipboard_owner(std::function<void()> on_change);

// Takes the clipboard with this offer; the process answers paste requests until another program
// takes it. Main thread only.
Status write_clipboard(const ClipboardOffer& offer);

}  // namespace quorvex
