#include "core/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <utility>

#include "core/os_error.h"

namespace quorvex {
namespace {

void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

Result<TemporaryFile> create_temporary_file(const std::string& dir, std::string_view stem) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = fmt::format("{}{}{:016x}", prefix, stem, generator());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryFile{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

Result<AtomicFile> AtomicFile::create(const std::string& path) {
  // Renaming over a symbolic link would replace the link itself; write through it instead, so a
  // file the user linked elsewhere stays where they put it.
  std::string target = path;
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  std::string dir = folder_of(target);
  auto temp = create_temporary_file(dir, ".quorvex-tmp-");
  if (!temp) return temp.failure();
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    ::fchmod(temp.value().fd.get(), info.st_mode & 07777);
  }
  return AtomicFile(std::move(temp).value(), std::move(target), std::move(dir));
}

AtomicFile::AtomicFile(TemporaryFile temp, std::string target, std::string dir)
    : file_(std::move(temp.fd)),
      temp_path_(std::move(temp.path)),
      target_(std::move(target)),
      dir_(std::move(dir)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_path_(std::exchange(other.temp_path_, std::string())),
      target_(std::move(other.target_)),
      dir_(std::move(other.dir_)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  file_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

Status AtomicFile::commit() {
  if (temp_path_.empty()) return fail(os_error(EBADF));
  int error = ::fsync(file_.get()) == 0 ? 0 : errno;
  if (const int close_error = file_.close(); !error) error = close_error;
  if (!error && ::rename(temp_path_.c_str(), target_.c_str()) != 0) error = errno;
  if (error) {
    discard();
    return fail(os_error(error));
  }
  temp_path_.clear();
  sync_directory(dir_);
  return {};
}

}  // namespace quorvex
