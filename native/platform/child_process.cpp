#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.h"
#include "core/utf8.h"

extern char** environ;

namespace quorvex::platform {

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    if (overrides.count(text.substr(0, text.find('=')))) continue;
    entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  for (const std::string& arg : args)
    if (arg.find('\0') != std::string::npos) return fail("nul byte found in provided data");
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return fail("invalid environment variable: " + utf8_lossy(name));
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(os_error(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    int saved = errno;
    close(out[0]);
    close(out[1]);
    return fail(os_error(saved));
  }

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = merged_environment(env);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // A signal the host ignores (SIGPIPE) would otherwise stay ignored in the program.
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);

  ChildProcess child;
  int error =
      posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  if (error != 0) {
    close(out[0]);
    close(err[0]);
    return fail(os_error(error));
  }
  child.stdout_fd = out[0];
  child.stderr_fd = err[0];
  return child;
}

int reap_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void kill_group_and_reap(pid_t group, pid_t pid) {
  killpg(group, SIGKILL);
  reap_child(pid);
}

}  // namespace quorvex::platform
