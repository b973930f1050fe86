/*
 * Keeps each started tool's process id with its process group; insert replaces an existing id's
 * group, and every method holds the mutex.
 */
#include "app_bin.h"

namespace quorvex {

void AppBinChildren::insert(pid_t pid, pid_t group) {
  std::lock_guard lock(mutex_);
  groups_[pid] = group;
}

bool AppBinChildren::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  return groups_.erase(pid) > 0;
}

bool AppBinChildren::contains(pid_t pid) {
  std::lock_guard lock(mutex_);
  return groups_.count(pid) > 0;
}

}  // namespace quorvex
