#include "platform/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/unique_fd.h"

namespace quorvex::platform {

std::vector<pid_t> process_ids() {
  std::vector<pid_t> ids;
  const std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  if (!processes) return ids;
  while (const dirent* entry = readdir(processes.get())) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    ids.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
  }
  return ids;
}

std::optional<ProcessStat> process_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd stat(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (stat.get() < 0) return std::nullopt;
  // "pid (name) state ppid pgrp session tty tpgid flags ... starttime ...": the name is at most
  // 16 bytes but may hold ") ", and the start time is the 22nd field.
  char text[1024];
  const ssize_t got = read(stat.get(), text, sizeof text - 1);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  const char* after_name = std::strrchr(text, ')');
  ProcessStat found;
  if (!after_name ||
      std::sscanf(
          after_name + 1,
          " %c %ld %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
          &found.state, &found.parent, &found.process_group, &found.session,
          &found.start_time) != 5)
    return std::nullopt;
  return found;
}

bool runs_under_group_leader(pid_t pid) {
  // Far deeper than any tree of tools; the bound only ends a walk through a list that changed
  // under it.
  constexpr int kMaxDepth = 1024;
  auto stat = process_stat(pid);
  if (!stat) return false;
  const long group = stat->process_group;
  for (int depth = 0; stat && stat->process_group == group && depth < kMaxDepth; ++depth) {
    if (pid == group) return true;
    pid = static_cast<pid_t>(stat->parent);
    stat = pid > 0 ? process_stat(pid) : std::nullopt;
  }
  return false;
}

}  // namespace quorvex::platform
