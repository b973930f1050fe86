// The app, OS and process services: the application's name, version and identifier, the
// system it runs on, and the end or restart of this process.

#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "appshell/shell_service_call.h"
#include "core/os_error.h"

namespace quorvex::shell_service {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

Result<json> app_name(ServiceCall& call) { return json(call.services.identity().name); }

Result<json> app_version(ServiceCall& call) { return json(call.services.identity().version); }

Result<json> app_identifier(ServiceCall& call) { return json(call.services.identity().identifier); }

// The OS information service: "platform", "version" (the kernel release) and "arch".
Result<json> os_information(ServiceCall& call) {
  struct utsname name;
  if (::uname(&name) != 0) return fail("Failed to read the OS information: " + os_error(errno));
  const std::string what = call.command.substr(call.command.find('|') + 1);
  if (what == "platform") return json("linux");
  if (what == "version") return json(std::string(name.release));
  return json(std::string(name.machine));
}

Result<json> process_exit(ServiceCall& call) {
  int code = 0;
  if (const json* value = call.read.find("code")) {
    if (!value->is_number_integer()) return call.read.problem("code", "expected a whole number");
    code = value->get<int>();
  }
  call.app.end_process(code);
  return json(nullptr);
}

// A new instance may start only once this one has gone, or it would hand its arguments to
// this one and leave. A small forked waiter does that: it keeps no descriptor of ours, waits
// until its parent has ended and then becomes the new instance.
Result<json> process_restart(ServiceCall& call) {
  std::error_code error;
  std::string exe = fs::read_symlink("/proc/self/exe", error).string();
  if (error) return fail("Failed to restart: " + os_error(error.value()));
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  pid_t waiter = fork();
  if (waiter < 0) return fail("Failed to restart: " + os_error(errno));
  if (waiter == 0) {
    // Only async-signal-safe calls from here on. The end signals go back to their default:
    // this copy's handlers would swallow a SIGTERM meant to end the restart before it starts.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
    }
    close_range(3, ~0u, 0);
    while (getppid() == parent) {
      struct timespec pause = {0, 50'000'000};
      nanosleep(&pause, nullptr);
    }
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  call.app.end_process(0);
  return json(nullptr);
}

}  // namespace quorvex::shell_service
