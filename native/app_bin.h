#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>

namespace quorvex {

// The table of started tool processes, process id to its process group. One mutex, held only
// for a lookup, insert or removal.
class AppBinChildren {
 public:
  void insert(pid_t pid, pid_t group);
  bool remove(pid_t pid);
  bool contains(pid_t pid);

 private:
  std::mutex mutex_;
  std::map<pid_t, pid_t> groups_;
};

}  // namespace quorvex
