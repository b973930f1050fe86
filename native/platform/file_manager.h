#pragma once

#include <string>

#include "core/result.h"

namespace quorvex::platform {

// The desktop's file manager and default-program launcher. Neither call waits for the program
// it starts.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Opens a file or folder with the user's default program for it.
  virtual Status open(const std::string& path) = 0;

  // Shows the folder holding `path` with that item selected, or at least opens that folder.
  virtual Status select_item(const std::string& path) = 0;
};

// The session's file manager: xdg-open (or GIO's default-application lookup when xdg-open is
// absent) for opening, org.freedesktop.FileManager1.ShowItems for selecting. A file of a type no
// program is set up for is refused before anything starts.
FileManager& system_file_manager();

}  // namespace quorvex::platform
