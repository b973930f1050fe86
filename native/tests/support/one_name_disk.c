// Makes the folders named in QUORVEX_ONE_NAME_DISKS (absolute, canonical, ":" between them) act
// as a disk that keeps one name a file and makes no unnamed files, as FAT does, for a process
// started with this library in LD_PRELOAD: a second name is refused with EPERM (EEXIST where the
// name is taken, which the kernel answers first), and O_TMPFILE with EOPNOTSUPP. For the tests
// of machines where no FAT file system can be mounted. A write past the process's file size limit
// fails with EFBIG, as one onto a full disk fails with ENOSPC, instead of ending the process.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The folder `name` lies in, read against `dirfd`, as an absolute path.
static int folder_of(int dirfd, const char* name, char* out, size_t size) {
  char at[PATH_MAX] = "";
  if (name[0] != '/') {
    char link[64];
    if (dirfd == AT_FDCWD)
      snprintf(link, sizeof link, "/proc/self/cwd");
    else
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t got = readlink(link, at, sizeof at - 1);
    if (got < 0) return -1;
    at[got] = '\0';
  }
  if (snprintf(out, size, "%s%s%s", at, name[0] == '/' ? "" : "/", name) >= (int)size) return -1;
  return 0;
}

__attribute__((constructor)) static void keep_going_past_the_size_limit(void) {
  signal(SIGXFSZ, SIG_IGN);
}

// Whether `path` lies in the folder `disk` (`length` bytes of it); a disk written "~/…" lies in
// $HOME, which a test may know only once it has made the home.
static int lies_in(const char* path, const char* disk, size_t length) {
  const char* home = getenv("HOME");
  if (home && length >= 2 && strncmp(disk, "~/", 2) == 0) {
    const size_t home_length = strlen(home);
    if (strncmp(path, home, home_length) != 0) return 0;
    path += home_length;
    disk += 1;
    length -= 1;
  }
  return length > 0 && strncmp(path, disk, length) == 0 &&
         (path[length] == '/' || path[length] == '\0');
}

// Whether `path` lies on one of the disks.
static int on_one_name_disk(const char* path) {
  const char* disks = getenv("QUORVEX_ONE_NAME_DISKS");
  for (const char* start = disks; start && *start;) {
    const char* end = strchr(start, ':');
    if (lies_in(path, start, end ? (size_t)(end - start) : strlen(start))) return 1;
    start = end ? end + 1 : NULL;
  }
  return 0;
}

// Answers -1 with errno set when the new name `name` lies on a disk; 0 to go on.
static int refuse_second_name(int dirfd, const char* name) {
  char path[PATH_MAX];
  if (folder_of(dirfd, name, path, sizeof path) != 0 || !on_one_name_disk(path)) return 0;
  struct stat info;
  errno = fstatat(dirfd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : EPERM;
  return -1;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (refuse_second_name(newdirfd, newpath) != 0) return -1;
  int (*real)(int, const char*, int, const char*, int) = dlsym(RTLD_NEXT, "linkat");
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int link(const char* oldpath, const char* newpath) {
  if (refuse_second_name(AT_FDCWD, newpath) != 0) return -1;
  int (*real)(const char*, const char*) = dlsym(RTLD_NEXT, "link");
  return real(oldpath, newpath);
}

static int refuse_unnamed(int dirfd, const char* name, int flags) {
  char path[PATH_MAX];
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  if (folder_of(dirfd, name, path, sizeof path) != 0 || !on_one_name_disk(path)) return 0;
  errno = EOPNOTSUPP;
  return -1;
}

#define OPEN_AT(function)                                                           \
  int function(int dirfd, const char* name, int flags, ...) {                       \
    va_list rest;                                                                   \
    va_start(rest, flags);                                                          \
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0; \
    va_end(rest);                                                                   \
    if (refuse_unnamed(dirfd, name, flags) != 0) return -1;                         \
    int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #function);          \
    return real(dirfd, name, flags, mode);                                          \
  }
#define OPEN(function)                                                              \
  int function(const char* name, int flags, ...) {                                  \
    va_list rest;                                                                   \
    va_start(rest, flags);                                                          \
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0; \
    va_end(rest);                                                                   \
    if (refuse_unnamed(AT_FDCWD, name, flags) != 0) return -1;                      \
    int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #function);               \
    return real(name, flags, mode);                                                 \
  }

OPEN_AT(openat)
OPEN_AT(openat64)
OPEN(open)
OPEN(open64)
