// The file-system service: existence, metadata, sizes, folders and text files, each only for a
// path the file-system scope admits once made canonical.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "appshell/shell_service_call.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "core/worker_pool.h"

namespace quorvex::shell_service {

namespace {

namespace fs = std::filesystem;

// The canonical form of a path the call names, when the file-system scope admits it.
Result<std::string> scoped_path(ServiceCall& call, const char* key = "path") {
  TRY_ASSIGN(path, call.read.text(key));
  TRY_ASSIGN(canonical, canonical_path(path));
  if (!call.services.scopes().fs_admits(path))
    return fail("Path is outside the allowed folders: " + path);
  return canonical;
}

// The last name of a path, trailing slashes aside.
std::string last_name(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - slash);
}

// What stands where a folder on the way to `path` should be, as the path names it: a link that
// leads nowhere (to a disk that is not mounted, say) or something that is no folder; empty when
// nothing does.
std::string in_the_way(const std::string& path) {
  std::string prefix;
  for (const std::string& name : path_components(path)) {
    prefix += "/" + name;
    struct stat info;
    if (::lstat(prefix.c_str(), &info) != 0) return "";
    const bool is_link = S_ISLNK(info.st_mode);
    if (::stat(prefix.c_str(), &info) != 0) {
      if (!is_link) return "";
      std::error_code error;
      return prefix + " leads to " + fs::read_symlink(prefix, error).string() +
             ", which is not there";
    }
    if (!S_ISDIR(info.st_mode)) return prefix + " is not a folder";
  }
  return "";
}

json stat_json(const struct stat& info) {
  return {{"isFile", S_ISREG(info.st_mode)},
          {"isDirectory", S_ISDIR(info.st_mode)},
          {"isSymlink", S_ISLNK(info.st_mode)},
          {"size", static_cast<std::uint64_t>(info.st_size)},
          {"mtime", static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                        info.st_mtim.tv_nsec / 1'000'000},
          // A text: an inode number can be larger than the page's numbers hold exactly.
          {"fileId", fmt::format("{}:{}", info.st_dev, info.st_ino)}};
}

// The entry a path names itself, with its parent made canonical and its own name left as it is,
// when the scope admits it: a link at that name is then the link, never what it points at.
Result<std::string> own_entry(ServiceCall& call, const char* key = "path") {
  TRY_ASSIGN(path, call.read.text(key));
  const std::string parent = parent_path(path);
  const std::string name = last_name(path);
  if (parent.empty() || name.empty() || name == "." || name == "..")
    return fail("Path is outside the allowed folders: " + path);
  TRY_ASSIGN(canonical_parent, canonical_path(parent));
  if (!call.services.scopes().fs_admits_entry(path))
    return fail("Path is outside the allowed folders: " + path);
  return join_path(canonical_parent, name);
}

// Lists a folder that must be the folder itself: a link at its name, or anything else that is
// not a folder, is refused, and so is a link put there while it is being opened. Entries are
// told as they are, a link as a link whatever it points at.
Result<json> read_own_folder(ServiceCall& call) {
  TRY_ASSIGN(target, own_entry(call));
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail("Not a folder: " + target);
    return fail("Failed to read folder: " + os_error(errno));
  }
  std::unique_ptr<DIR, decltype(&::closedir)> folder(::fdopendir(fd), &::closedir);
  if (!folder) {
    const int saved = errno;
    ::close(fd);
    return fail("Failed to read folder: " + os_error(saved));
  }
  json entries = json::array();
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({{"name", utf8_lossy(name)},
                       {"isFile", S_ISREG(info.st_mode)},
                       {"isDirectory", S_ISDIR(info.st_mode)},
                       {"isSymlink", S_ISLNK(info.st_mode)}});
  }
  return entries;
}

}  // namespace

Result<json> fs_exists(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  struct stat info;
  return json(lstat(path.c_str(), &info) == 0);
}

Result<json> fs_stat(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return fail("Failed to read metadata: " + os_error(errno));
  return stat_json(info);
}

Result<json> fs_lstat(ServiceCall& call) {
  TRY_ASSIGN(entry, own_entry(call));
  struct stat info;
  if (::lstat(entry.c_str(), &info) != 0)
    return fail("Failed to read metadata: " + os_error(errno));
  return stat_json(info);
}

// A copy of a video across file systems takes a while: it runs on a worker, never on the
// window's thread. Both names are taken as they are, never through a link.
void fs_copy_file(ServiceCall& call, Responder respond) {
  auto from = own_entry(call, "fromPath");
  if (!from) return respond(from.failure());
  if (auto admitted = own_entry(call, "toPath"); !admitted) return respond(admitted.failure());
  // The copy goes by the path as the page names it, which the page finds it by again: a folder on
  // the way renamed meanwhile leaves the copy unnamed rather than where that path no longer leads.
  auto to = call.read.text("toPath");
  if (!to) return respond(to.failure());
  spawn_task(
      [from = std::move(from).value(), to = std::move(to).value(), respond = std::move(respond)] {
        Status copied = copy_file_new(from, to);
        run_on_main_thread([respond, copied] {
          if (!copied) return respond(fail("Failed to copy file: " + copied.error()));
          respond(json(nullptr));
        });
      });
}

Result<json> fs_size(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return fail("Failed to read metadata: " + os_error(errno));
  if (!S_ISDIR(info.st_mode)) return json(static_cast<std::uint64_t>(info.st_size));
  // A folder's size is what its files hold; links are not followed out of it.
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(path, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error)) total += it->file_size(error);
  }
  return json(total);
}

Result<json> fs_mkdir(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  TRY_ASSIGN(recursive, call.read.flag("recursive"));
  std::error_code error;
  if (recursive)
    fs::create_directories(path, error);
  else if (!fs::create_directory(path, error) && !error)
    return fail("Failed to create folder: " + os_error(EEXIST));
  if (!error) return json(nullptr);
  TRY_ASSIGN(written, call.read.text("path"));
  const std::string why = in_the_way(written);
  return fail("Failed to create folder: " + (why.empty() ? os_error(error.value()) : why));
}

Result<json> fs_remove(ServiceCall& call) {
  TRY_ASSIGN(target, own_entry(call));
  // Only an empty folder: a download's files are deleted one by one, each by its own name.
  if (::rmdir(target.c_str()) != 0) return fail("Failed to remove folder: " + os_error(errno));
  return json(nullptr);
}

Result<json> fs_read_dir(ServiceCall& call) {
  TRY_ASSIGN(no_follow, call.read.flag("noFollow"));
  if (no_follow) return read_own_folder(call);
  TRY_ASSIGN(path, scoped_path(call));
  std::error_code error;
  fs::directory_iterator it(path, error);
  if (error) return fail("Failed to read folder: " + os_error(error.value()));
  json entries = json::array();
  for (const fs::directory_entry& entry : it) {
    std::error_code ignored;
    bool is_link = entry.is_symlink(ignored);
    entries.push_back({{"name", utf8_lossy(entry.path().filename().string())},
                       {"isFile", entry.is_regular_file(ignored)},
                       {"isDirectory", entry.is_directory(ignored)},
                       {"isSymlink", is_link}});
  }
  return entries;
}

Result<json> fs_read_text_file(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  // The same bounded reader as the host's own command: a FIFO or a device must not hang or
  // exhaust the process either.
  auto bytes = read_regular_file(path);
  if (!bytes) return bytes.failure();
  return json(utf8_lossy(bytes.value()));
}

Result<json> fs_read_file(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  // Small binary files only (aria2c's control files): every byte is a number in the answer.
  constexpr std::size_t kMaxBytes = 1024 * 1024;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return fail("Failed to read file: " + os_error(errno));
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxBytes)
    return fail("Failed to read file: larger than 1 MiB");
  auto bytes = read_regular_file(path);
  if (!bytes) return bytes.failure();
  if (bytes.value().size() > kMaxBytes) return fail("Failed to read file: larger than 1 MiB");
  json out = json::array();
  for (unsigned char byte : bytes.value()) out.push_back(byte);
  return out;
}

Result<json> fs_write_text_file(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  TRY_ASSIGN(contents, call.read.text_view("contents"));
  if (Status written = write_file_atomically(path, contents); !written)
    return fail("Failed to write file: " + written.error());
  return json(nullptr);
}

}  // namespace quorvex::shell_service
