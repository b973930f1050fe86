#include "platform/installer_launch.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/os_error.h"

namespace quorvex::platform {

Status open_with_default_program(const std::string& path) {
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  g_autoptr(GAppInfo) program = g_app_info_get_default_for_type(type, FALSE);
  if (!program) {
    g_autofree char* kind = g_content_type_get_description(type);
    return fail(std::string("No program is set up to open ") + kind +
                " files; install the update with the system's package manager instead");
  }
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  GList files = {file, nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch(program, &files, nullptr, &error)) {
    return fail(std::string("Could not start ") + g_app_info_get_name(program) + ": " +
                error->message);
  }
  return {};
}

Status start_when_this_process_ends(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return fail(os_error(errno));
  // Everything the waiting child uses is made before the fork: this process has other threads,
  // so the child may only make calls that are safe after a fork.
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  sigset_t no_signals;
  sigemptyset(&no_signals);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return fail(os_error(errno));
  if (child > 0) return {};

  ::setsid();
  const int null_device = ::open("/dev/null", O_RDONLY);
  if (null_device >= 0) ::dup2(null_device, STDIN_FILENO);
  // Holding the session bus socket would keep this program's name on the bus, and the new
  // instance would hand its start over to a process that is gone.
  ::close_range(3, ~0U, 0);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  while (::getppid() == parent) {
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ::execv(path.c_str(), argv);
  ::_exit(127);
}

}  // namespace quorvex::platform
