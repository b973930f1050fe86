/*
 * Opens or reveals paths through a platform::FileManager. The overloads without one use
 * platform::system_file_manager(), and every path goes through check_path before any file manager
 * sees it.
 */
#include "commands/shell.h"

#include <sys/stat.h>

#include "core/file_io.h"
#include "core/utf8.h"

namespace quorvex {

Status open_path(const std::string& path, platform::FileManager& file_manager) {
  if (auto checked = check_path(path); !checked) return checked;
  return file_manager.open(path);
}

Status open_path(const std::string& path) {
  return open_path(path, platform::system_file_manager());
}

Status show_in_folder(const std::string& path, platform::FileManager& file_manager) {
  // A blank path is refused with the "does not exist" wording before check_path runs.
  if (trim_unicode_whitespace(path).empty()) return fail("Path does not exist: " + path);
  if (auto checked = check_path(path); !checked) return checked;
  struct stat info;
  // When stat fails, for example because the path is gone, its parent folder opens instead. stat
  // follows links, so a link to a folder opens that folder.
  if (::stat(path.c_str(), &info) != 0) return file_manager.open(parent_path(path));
  if (S_ISDIR(info.st_mode)) return file_manager.open(path);
  return file_manager.select_item(path);
}

Status show_in_folder(const std::string& path) {
  return show_in_folder(path, platform::system_file_manager());
}

Result<nlohmann::ordered_json> open_path_command(App&, const Args& args) {
  return reply_null(open_path(args.text("path")));
}

Result<nlohmann::ordered_json> show_in_folder_command(App&, const Args& args) {
  return reply_null(show_in_folder(args.text("path")));
}

}  // namespace quorvex
