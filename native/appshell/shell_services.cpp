#include "appshell/shell_services.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "commands/app_bin.h"
#include "commands/file_commands.h"
#include "commands/paths.h"
#include "commands/tools.h"
#include "config/download_folders.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "core/worker_pool.h"
#include "platform/child_process.h"

namespace quorvex {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Programs started through "plugin:shell|spawn" that have not been reaped yet. An entry is
// removed before its process is reaped, so a kill never reaches a recycled process id.
class ShellProcessTable {
 public:
  void insert(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.insert(pid);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
  }
  bool kill_group(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (!running_.count(pid)) return false;
    killpg(pid, SIGKILL);
    return true;
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> running_;
};

namespace {

// A long line is handed on in pieces of this size rather than held without bound.
constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;
constexpr int kExitPollMs = 40;

Status open_url_with_default_program(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return fail(error->message);
  return {};
}

// Reads the arguments of one call, failing with a text that names the key and the command.
class ArgReader {
 public:
  ArgReader(const json& args, const std::string& command) : args_(args), command_(command) {}

  Result<std::string> text(const char* key) const {
    const json* value = find(key);
    if (!value) return problem(key, "missing required key");
    if (!value->is_string()) return problem(key, "expected a text");
    return value->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(const char* key) const {
    const json* value = find(key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return problem(key, "expected a text");
    return std::optional<std::string>(value->get<std::string>());
  }
  Result<bool> flag(const char* key) const {
    const json* value = find(key);
    if (!value) return false;
    if (!value->is_boolean()) return problem(key, "expected true or false");
    return value->get<bool>();
  }
  Result<std::vector<std::string>> texts(const char* key, bool required) const {
    const json* value = find(key);
    if (!value) {
      if (required) return problem(key, "missing required key");
      return std::vector<std::string>();
    }
    if (!value->is_array()) return problem(key, "expected a list of texts");
    std::vector<std::string> out;
    for (const json& item : *value) {
      if (!item.is_string()) return problem(key, "expected a list of texts");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  Result<std::map<std::string, std::string>> text_map(const json& object, const char* key) const {
    std::map<std::string, std::string> out;
    if (object.is_null()) return out;
    if (!object.is_object()) return problem(key, "expected an object of texts");
    for (const auto& [name, value] : object.items()) {
      if (!value.is_string()) return problem(key, "expected an object of texts");
      out[name] = value.get<std::string>();
    }
    return out;
  }
  const json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return nullptr;
    return &*found;
  }
  Failure problem(const char* key, const char* cause) const {
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause));
  }

 private:
  const json& args_;
  const std::string& command_;
};

#define TRY_ASSIGN(name, expression)                  \
  auto name##_result = (expression);                  \
  if (!name##_result) return name##_result.failure(); \
  auto name = std::move(name##_result).value()

struct ServiceCall {
  App& app;
  ShellServices& services;
  const std::string& command;
  const json& args;
  const GrantedCall& granted;
  ArgReader read;
};

using SyncHandler = Result<json> (*)(ServiceCall&);
using AsyncHandler = void (*)(ServiceCall&, Responder);

// ---- file system ---------------------------------------------------------------------------

// The canonical form of a path the call names, when the file-system scope admits it.
Result<std::string> scoped_path(ServiceCall& call, const char* key = "path") {
  TRY_ASSIGN(path, call.read.text(key));
  TRY_ASSIGN(canonical, canonical_path(path));
  if (!call.services.scopes().fs_allows(canonical))
    return fail("Path is outside the allowed folders: " + path);
  return canonical;
}

Result<json> fs_exists(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  struct stat info;
  return json(lstat(path.c_str(), &info) == 0);
}

json stat_json(const struct stat& info, bool is_link) {
  return {{"isFile", S_ISREG(info.st_mode)},
          {"isDirectory", S_ISDIR(info.st_mode)},
          {"isSymlink", is_link},
          {"size", static_cast<std::uint64_t>(info.st_size)},
          {"mtime", static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                        info.st_mtim.tv_nsec / 1'000'000}};
}

Result<json> fs_stat(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return fail("Failed to read metadata: " + os_error(errno));
  return stat_json(info, false);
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
  if (error) return fail("Failed to create folder: " + os_error(error.value()));
  return json(nullptr);
}

Result<json> fs_read_dir(ServiceCall& call) {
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

Result<json> fs_write_text_file(ServiceCall& call) {
  TRY_ASSIGN(path, scoped_path(call));
  TRY_ASSIGN(contents, call.read.text("contents"));
  if (Status written = write_file_atomically(path, contents); !written)
    return fail("Failed to write file: " + written.error());
  return json(nullptr);
}

// ---- path ----------------------------------------------------------------------------------

Result<json> path_join(ServiceCall& call) {
  TRY_ASSIGN(parts, call.read.texts("paths", true));
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (joined.empty() || joined.back() == '/')
      joined += part[0] == '/' && !joined.empty() ? part.substr(1) : part;
    else
      joined += part[0] == '/' ? part : "/" + part;
  }
  return json(joined);
}

Result<json> path_dirname(ServiceCall& call) {
  TRY_ASSIGN(path, call.read.text("path"));
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.find_last_of('/');
  if (trimmed.empty() || slash == std::string::npos || trimmed == "/")
    return fail("Path has no parent folder: " + path);
  return json(slash == 0 ? "/" : trimmed.substr(0, slash));
}

Result<json> path_resolve_directory(ServiceCall& call) {
  TRY_ASSIGN(name, call.read.text("directory"));
  const ScopeVariables& vars = call.services.variables();
  const std::map<std::string, const std::string*> folders = {{"download", &vars.download},
                                                             {"home", &vars.home},
                                                             {"desktop", &vars.desktop},
                                                             {"appData", &vars.app_data}};
  auto found = folders.find(name);
  if (found == folders.end()) return fail("Unknown folder: " + name);
  if (found->second->empty()) return fail("The " + name + " folder is unknown");
  return json(*found->second);
}

// ---- opener --------------------------------------------------------------------------------

Result<json> opener_open_path(ServiceCall& call) {
  TRY_ASSIGN(path, call.read.text("path"));
  auto canonical = canonical_path(path);
  PathScope scope;
  scope.add_scope_values(call.granted.command_scopes, call.services.variables());
  if (!canonical || !scope.allows(canonical.value()))
    return fail("Not allowed to open path " + path);
  if (Status opened = call.services.file_manager().open(canonical.value()); !opened)
    return opened.failure();
  return json(nullptr);
}

Result<json> opener_open_url(ServiceCall& call) {
  TRY_ASSIGN(url, call.read.text("url"));
  std::vector<ScopeSet> scopes = call.granted.command_scopes;
  if (call.granted.global_scope) scopes.push_back(*call.granted.global_scope);
  if (!url_allowed(scopes, url)) return fail("Not allowed to open url " + url);
  if (Status opened = call.services.open_url(url); !opened) return opened.failure();
  return json(nullptr);
}

// The file manager may take seconds to answer over the bus, or to start at all, so the request
// waits on a worker rather than freezing the window.
void opener_reveal(ServiceCall& call, Responder respond) {
  auto path = call.read.text("path");
  if (!path) return respond(path.failure());
  auto canonical = canonical_path(path.value());
  if (!canonical) return respond(canonical.failure());
  platform::FileManager& file_manager = call.services.file_manager();
  spawn_task([&file_manager, path = std::move(canonical).value(), respond = std::move(respond)] {
    Status shown = file_manager.select_item(path);
    run_on_main_thread([respond, shown] {
      if (!shown) return respond(shown.failure());
      respond(json(nullptr));
    });
  });
}

// ---- shell processes -----------------------------------------------------------------------

struct ProgramRequest {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool raw = false;
};

Result<ProgramRequest> program_request(ServiceCall& call) {
  TRY_ASSIGN(name, call.read.text("program"));
  TRY_ASSIGN(args, call.read.texts("args", false));
  TRY_ASSIGN(program,
             program_for_name(call.granted.command_scopes, name, call.services.variables()));
  ProgramRequest request{program, std::move(args), {}, false};
  if (const json* options = call.read.find("options")) {
    if (!options->is_object()) return call.read.problem("options", "expected an object");
    TRY_ASSIGN(env, call.read.text_map(options->value("env", json()), "options.env"));
    request.env = std::move(env);
    json encoding = options->value("encoding", json());
    if (!encoding.is_null() && !encoding.is_string())
      return call.read.problem("options.encoding", "expected a text");
    request.raw = encoding == "raw";
  }
  // A bare name is looked up on PATH here, so the program that runs is the one that was asked
  // for and not whatever the working folder holds.
  if (request.program.find('/') == std::string::npos) {
    const char* search = std::getenv("PATH");
    auto found = find_executable_on_path(request.program, search ? search : "");
    if (!found) return fail("Failed to spawn " + name + ": program not found");
    request.program = *found;
  }
  return request;
}

struct ExitStatus {
  json code;
  json signal;
};

ExitStatus exit_status_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), nullptr};
  if (WIFSIGNALED(status)) return {nullptr, WTERMSIG(status)};
  return {nullptr, nullptr};
}

// Feeds everything the child writes to `sink` (0 stdout, 1 stderr) until the child has exited,
// then takes what is left in the pipes without waiting for descendants that still hold them.
// Before reaping, `before_reap` runs, so the process table can drop the id while it is still
// ours. Answers the wait status, and the child's peak resident size in `peak_bytes`.
int pump_until_exit(const platform::ChildProcess& child,
                    const std::function<void(int, std::string_view)>& sink,
                    const std::function<void()>& before_reap, std::uint64_t& peak_bytes) {
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  bool open[2] = {true, true};
  // A process descriptor wakes the poll at the exit itself, so a long run with sparse output
  // costs no wake-up every few milliseconds; without one, the exit is looked for on a timer.
  // Called directly: the C library's own declaration lacks C linkage in this release.
  int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  auto drain = [&](int i) {
    while (open[i]) {
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sink(i, std::string_view(buffer, static_cast<size_t>(got)));
      } else if (got == 0) {
        open[i] = false;
      } else if (errno != EINTR) {
        if (errno != EAGAIN) open[i] = false;
        return;
      }
    }
  };
  for (;;) {
    pollfd polled[3];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i)
      if (open[i]) polled[count++] = {fds[i], POLLIN, 0};
    const nfds_t exit_slot = count;
    if (exit_fd >= 0) polled[count++] = {exit_fd, POLLIN, 0};
    if (count)
      poll(polled, count, exit_fd >= 0 ? -1 : kExitPollMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitPollMs));
    for (int i = 0; i < 2; ++i) drain(i);
    siginfo_t info{};
    if (waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid)
      break;
    // A descriptor that reports an exit the wait cannot see would spin the loop: back to the
    // timer then.
    if (exit_fd >= 0 && polled[exit_slot].revents) {
      close(exit_fd);
      exit_fd = -1;
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  for (int i = 0; i < 2; ++i) drain(i);
  close(fds[0]);
  close(fds[1]);
  before_reap();
  return platform::reap_child(child.pid, &peak_bytes);
}

// The line a program's error output gets when it ended at its memory bound, or none.
std::optional<std::string> memory_limit_line(const std::string& program, int status,
                                             std::uint64_t peak_bytes,
                                             std::optional<std::uint64_t> limit) {
  if (!limit || !platform::ended_at_memory_limit(status, peak_bytes, *limit)) return std::nullopt;
  return platform::memory_limit_text(program, *limit) + "\n";
}

// The bound of a started program: a tool's, except for the application's new version, which is
// this application again. Bounded like a tool, its web view cannot start (WebKit maps more than
// a tool's bound), so the new version would take over from this one and show no window at all.
std::optional<std::uint64_t> spawn_memory_limit(const std::string& name,
                                                const std::string& program) {
  if (name == "app-update") return std::nullopt;
  return platform::tool_memory_limit(program);
}

json data_of(std::string_view bytes, bool raw) {
  if (!raw) return utf8_lossy(bytes);
  json list = json::array();
  for (unsigned char c : bytes) list.push_back(c);
  return list;
}

void shell_spawn(ServiceCall& call, Responder respond) {
  auto request = program_request(call);
  if (!request) return respond(request.failure());
  const json* channel = call.read.find("channel");
  if (!channel || !(channel->is_string() || channel->is_number()))
    return respond(call.read.problem("channel", "expected a text or a number"));

  const std::string program = request.value().program;
  const auto memory_limit = spawn_memory_limit(call.read.text("program").value(), program);
  auto child =
      platform::spawn_child(program, request.value().args, request.value().env, memory_limit);
  if (!child)
    return respond(
        fail("Failed to spawn " + call.read.text("program").value() + ": " + child.error()));
  const pid_t pid = child.value().pid;
  auto table = call.services.processes();
  table->insert(pid);

  App& app = call.app;
  bool raw = request.value().raw;
  auto pump = [&app, table, child = child.value(), channel = *channel, raw, program, memory_limit] {
    auto event = [&](const char* kind, json data) {
      app.emit(kShellProcessEvent,
               {{"channel", channel}, {"pid", child.pid}, {"event", kind}, {"data", data}});
    };
    // One "data" event a line, each with its line end.
    platform::LineSplitter lines[2] = {platform::LineSplitter(kMaxLineBytes),
                                       platform::LineSplitter(kMaxLineBytes)};
    const char* kinds[2] = {"stdout", "stderr"};
    auto sink = [&](int stream, std::string_view bytes) {
      if (raw) return event(kinds[stream], data_of(bytes, true));
      lines[stream].feed(
          bytes, [&](std::string_view line) { event(kinds[stream], data_of(line, false)); });
    };
    std::uint64_t peak_bytes = 0;
    int status = pump_until_exit(
        child, sink, [&] { table->remove(child.pid); }, peak_bytes);
    for (int stream = 0; stream < 2; ++stream)
      lines[stream].finish(
          [&](std::string_view line) { event(kinds[stream], data_of(line, false)); });
    if (auto line = memory_limit_line(program, status, peak_bytes, memory_limit))
      event("stderr", data_of(*line, raw));
    ExitStatus exit = exit_status_of(status);
    app.emit(kShellProcessEvent, {{"channel", channel},
                                  {"pid", child.pid},
                                  {"event", "close"},
                                  {"code", exit.code},
                                  {"signal", exit.signal}});
  };
  try {
    std::thread(std::move(pump)).detach();
  } catch (const std::system_error& error) {
    // Nobody would read its output or reap it: end the program rather than leave it running.
    table->remove(pid);
    close(child.value().stdout_fd);
    close(child.value().stderr_fd);
    platform::kill_group_and_reap(pid, pid);
    return respond(
        fail("Failed to spawn " + call.read.text("program").value() + ": " + error.what()));
  }
  respond(json(pid));
}

void shell_execute(ServiceCall& call, Responder respond) {
  auto request = program_request(call);
  if (!request) return respond(request.failure());
  std::string name = call.read.text("program").value();
  // A program run to completion may take minutes: it waits in the lane of tool runs.
  constexpr Lane lane = Lane::ToolRuns;
  spawn_task(lane, [request = std::move(request).value(), name, respond = std::move(respond)] {
    const std::uint64_t memory_limit = platform::tool_memory_limit(request.program);
    auto child = platform::spawn_child(request.program, request.args, request.env, memory_limit);
    if (!child) {
      Failure failure = fail("Failed to spawn " + name + ": " + child.error());
      return run_on_main_thread([respond, failure] { respond(failure); });
    }
    // The whole output is held for the answer, so it has the bound of the host's own runs; past
    // it the program is ended rather than read on.
    std::string output[2];
    bool too_large = false;
    std::uint64_t peak_bytes = 0;
    int status = pump_until_exit(
        child.value(),
        [&](int stream, std::string_view bytes) {
          if (too_large) return;
          if (output[stream].size() + bytes.size() > platform::kMaxChildOutputBytes) {
            too_large = true;
            ::killpg(child.value().pid, SIGKILL);
            return;
          }
          output[stream].append(bytes);
        },
        [] {}, peak_bytes);
    if (too_large) {
      Failure failure = fail(fmt::format("Failed to run {}: output larger than {} MiB", name,
                                         platform::kMaxChildOutputBytes / (1024 * 1024)));
      return run_on_main_thread([respond, failure] { respond(failure); });
    }
    if (auto line = memory_limit_line(request.program, status, peak_bytes, memory_limit)) {
      if (!output[1].empty() && output[1].back() != '\n') output[1] += '\n';
      output[1] += *line;
    }
    ExitStatus exit = exit_status_of(status);
    json result = {{"code", exit.code},
                   {"signal", exit.signal},
                   {"stdout", data_of(output[0], request.raw)},
                   {"stderr", data_of(output[1], request.raw)}};
    run_on_main_thread([respond, result] { respond(result); });
  });
}

Result<json> shell_kill(ServiceCall& call) {
  const json* pid = call.read.find("pid");
  if (!pid || !pid->is_number_integer()) return call.read.problem("pid", "expected a process id");
  // Only programs this service started can be killed, never another process of the user's.
  if (!call.services.processes()->kill_group(pid->get<pid_t>()))
    return fail(fmt::format("No running program with process id {}", pid->dump()));
  return json(nullptr);
}

// ---- dialogs -------------------------------------------------------------------------------

struct DialogRequest {
  Responder respond;
  ShellServices* services;
  bool directory;
  bool multiple;
};

json picked_path(ShellServices& services, const char* filename, bool directory) {
  std::string path = filename;
  if (auto canonical = canonical_path(path)) {
    std::error_code error;
    services.scopes().allow_picked(canonical.value(),
                                   directory || fs::is_directory(canonical.value(), error));
  }
  return utf8_lossy(path);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json picked = json::array();
    for (GSList* item = names; item; item = item->next)
      picked.push_back(
          picked_path(*request->services, static_cast<char*>(item->data), request->directory));
    g_slist_free_full(names, g_free);
    if (request->multiple)
      answer = picked;
    else if (!picked.empty())
      answer = picked[0];
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  request->respond(answer);
}

Status add_filters(GtkFileChooser* chooser, const json* filters) {
  if (!filters) return {};
  if (!filters->is_array()) return fail("invalid args `filters`: expected a list");
  for (const json& filter : *filters) {
    if (!filter.is_object() || !filter.value("name", json()).is_string() ||
        !filter.value("extensions", json()).is_array())
      return fail("invalid args `filters`: expected {name, extensions} entries");
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter["name"].get<std::string>().c_str());
    for (const json& extension : filter["extensions"]) {
      if (!extension.is_string()) continue;
      std::string pattern;
      // File names compare with case on this platform; let "mp4" also find "MP4".
      for (unsigned char c : extension.get<std::string>()) {
        if (std::isalpha(c))
          pattern += fmt::format("[{}{}]", char(std::tolower(c)), char(std::toupper(c)));
        else
          pattern += static_cast<char>(c);
      }
      gtk_file_filter_add_pattern(gtk_filter, ("*." + pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return {};
}

void show_file_dialog(ServiceCall& call, Responder respond, bool save) {
  if (!gdk_display_get_default()) return respond(fail("No display to show a dialog on"));
  auto directory = call.read.flag("directory");
  auto multiple = call.read.flag("multiple");
  auto title = call.read.optional_text("title");
  auto default_path = call.read.optional_text("defaultPath");
  if (!directory) return respond(directory.failure());
  if (!multiple) return respond(multiple.failure());
  if (!title) return respond(title.failure());
  if (!default_path) return respond(default_path.failure());
  bool folder = !save && directory.value();
  bool many = !save && multiple.value();

  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string heading = title.value().value_or(save     ? "Save File"
                                               : folder ? "Select Folder"
                                                        : "Open File");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(heading.c_str(), call.app.main_window(), action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save     ? "_Save"
                                                  : folder ? "_Select"
                                                           : "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, many);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (Status added = add_filters(chooser, call.read.find("filters")); !added) {
    gtk_widget_destroy(dialog);
    return respond(added.failure());
  }
  if (const auto& start = default_path.value(); start && !start->empty()) {
    std::error_code error;
    if (fs::is_directory(*start, error)) {
      gtk_file_chooser_set_current_folder(chooser, start->c_str());
    } else {
      fs::path path(*start);
      if (path.has_parent_path() && fs::is_directory(path.parent_path(), error))
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* request = new DialogRequest{std::move(respond), &call.services, folder, many};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_widget_show(dialog);
}

void dialog_open(ServiceCall& call, Responder respond) {
  show_file_dialog(call, std::move(respond), false);
}
void dialog_save(ServiceCall& call, Responder respond) {
  show_file_dialog(call, std::move(respond), true);
}

// ---- window --------------------------------------------------------------------------------

Result<GtkWindow*> main_window(ServiceCall& call) {
  GtkWindow* window = call.app.main_window();
  if (!window) return fail("Main window is unavailable");
  return window;
}

GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Result<json> window_getter(ServiceCall& call) {
  TRY_ASSIGN(window, main_window(call));
  const std::string getter = call.command.substr(call.command.find('|') + 1);
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);
  if (getter == "is_visible") return json(bool(gtk_widget_get_visible(widget)));
  if (getter == "is_focused") return json(bool(gtk_window_is_active(window)));
  if (getter == "is_maximized") return json(bool(gtk_window_is_maximized(window)));
  if (getter == "is_minimized")
    return json(bool(window_state(window) & GDK_WINDOW_STATE_ICONIFIED));
  if (getter == "is_fullscreen")
    return json(bool(window_state(window) & GDK_WINDOW_STATE_FULLSCREEN));
  if (getter == "is_resizable") return json(bool(gtk_window_get_resizable(window)));
  if (getter == "is_decorated") return json(bool(gtk_window_get_decorated(window)));
  if (getter == "scale_factor") return json(double(scale));
  if (getter == "title") {
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  }
  if (getter == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return json{{"width", width * scale}, {"height", height * scale}};
  }
  GdkRectangle frame{0, 0, 0, 0};
  if (gdk) gdk_window_get_frame_extents(gdk, &frame);
  if (getter == "outer_size")
    return json{{"width", frame.width * scale}, {"height", frame.height * scale}};
  if (getter == "outer_position") return json{{"x", frame.x * scale}, {"y", frame.y * scale}};
  if (getter == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  return fail("Command " + call.command + " not found");
}

// The taskbar progress of this desktop: the Unity launcher-entry signal, which docks and panels
// that show progress listen for, and which the others ignore.
Result<json> window_set_progress_bar(ServiceCall& call) {
  TRY_ASSIGN(status, call.read.text("status"));
  static const std::set<std::string> kStatuses = {"none", "normal", "indeterminate", "paused",
                                                  "error"};
  if (!kStatuses.count(status)) return call.read.problem("status", "unknown progress status");
  double progress = 0;
  if (const json* value = call.read.find("progress")) {
    if (!value->is_number()) return call.read.problem("progress", "expected a number");
    progress = std::clamp(value->get<double>(), 0.0, 100.0);
  }
  // Without a session bus there is no dock to tell, and asking GLib for one would start a
  // stray bus daemon.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return json(nullptr);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("Failed to set the taskbar progress: " + std::string(error->message));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress / 100.0));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(status != "none"));
  std::string app_uri = "application://" + call.services.identity().identifier + ".desktop";
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, "/com/tivon/quorvex/LauncherEntry", "com.canonical.Unity.LauncherEntry",
          "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error))
    return fail("Failed to set the taskbar progress: " + std::string(error->message));
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return json(nullptr);
}

// ---- app and process -----------------------------------------------------------------------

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
  call.app.request_exit(code);
  return json(nullptr);
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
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
    // Only async-signal-safe calls from here on.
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
  call.app.request_exit(0);
  return json(nullptr);
}

struct Handler {
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

const std::unordered_map<std::string, Handler>& handlers() {
  static const std::unordered_map<std::string, Handler> table = {
      {"plugin:app|name", {app_name}},
      {"plugin:app|version", {app_version}},
      {"plugin:app|identifier", {app_identifier}},
      {"plugin:fs|exists", {fs_exists}},
      {"plugin:fs|stat", {fs_stat}},
      {"plugin:fs|size", {fs_size}},
      {"plugin:fs|mkdir", {fs_mkdir}},
      {"plugin:fs|read_dir", {fs_read_dir}},
      {"plugin:fs|read_text_file", {fs_read_text_file}},
      {"plugin:fs|write_text_file", {fs_write_text_file}},
      {"plugin:path|join", {path_join}},
      {"plugin:path|dirname", {path_dirname}},
      {"plugin:path|resolve_directory", {path_resolve_directory}},
      {"plugin:opener|open_path", {opener_open_path}},
      {"plugin:opener|open_url", {opener_open_url}},
      {"plugin:opener|reveal_item_in_dir", {nullptr, opener_reveal}},
      {"plugin:shell|spawn", {nullptr, shell_spawn}},
      {"plugin:shell|execute", {nullptr, shell_execute}},
      {"plugin:shell|kill", {shell_kill}},
      {"plugin:dialog|open", {nullptr, dialog_open}},
      {"plugin:dialog|save", {nullptr, dialog_save}},
      {"plugin:window|set_progress_bar", {window_set_progress_bar}},
      {"plugin:window|is_visible", {window_getter}},
      {"plugin:window|is_focused", {window_getter}},
      {"plugin:window|is_maximized", {window_getter}},
      {"plugin:window|is_minimized", {window_getter}},
      {"plugin:window|is_fullscreen", {window_getter}},
      {"plugin:window|is_resizable", {window_getter}},
      {"plugin:window|is_decorated", {window_getter}},
      {"plugin:window|scale_factor", {window_getter}},
      {"plugin:window|title", {window_getter}},
      {"plugin:window|inner_size", {window_getter}},
      {"plugin:window|outer_size", {window_getter}},
      {"plugin:window|inner_position", {window_getter}},
      {"plugin:window|outer_position", {window_getter}},
      {"plugin:os|platform", {os_information}},
      {"plugin:os|version", {os_information}},
      {"plugin:os|arch", {os_information}},
      {"plugin:process|exit", {process_exit}},
      {"plugin:process|restart", {process_restart}},
  };
  return table;
}

}  // namespace

ShellServices::ShellServices(const AccessGrant& grant, ScopeVariables vars,
                             std::shared_ptr<RuntimeScopes> scopes, AppIdentity identity)
    : open_url(open_url_with_default_program),
      grant_(grant),
      vars_(std::move(vars)),
      scopes_(std::move(scopes)),
      identity_(std::move(identity)),
      processes_(std::make_shared<ShellProcessTable>()),
      file_manager_(&platform::system_file_manager()) {}

ShellServices::~ShellServices() = default;

ShellServices& shell_services_for(const ApplicationContext& context) {
  static ShellServices* services = [&] {
    const AccessGrant& grant =
        context.access_grant ? *context.access_grant : built_in_access_grant();
    ScopeVariables vars = scope_variables_of_this_process();
    auto scopes = runtime_scopes(grant, context.configuration.security.asset_scope_allow,
                                 context.configuration.security.asset_scope_deny, vars);
    if (auto paths = resolve_app_paths_unchecked()) {
      allow_saved_download_folders(*scopes, paths.value().state_dir);
    }
    AppIdentity identity{context.package_info.name, context.package_info.version.text(),
                         context.configuration.identifier};
    return new ShellServices(grant, std::move(vars), std::move(scopes), std::move(identity));
  }();
  return *services;
}

void invoke_shell_service(App& app, ShellServices& services, const std::string& command,
                          const json& args, const ServiceCaller& caller, Responder respond) {
  auto granted = check_service_call(services.grant(), command, caller);
  if (!granted) return respond(granted.failure());
  auto found = handlers().find(command);
  // Granted names that no service here handles fail like unknown commands.
  if (found == handlers().end()) return respond(fail("Command " + command + " not found"));
  ServiceCall call{app, services, command, args, granted.value(), ArgReader(args, command)};
  if (found->second.async) return found->second.async(call, std::move(respond));
  Result<json> answer = fail(command + " failed");
  try {
    answer = found->second.sync(call);
  } catch (const std::exception& error) {
    answer = fail(command + " failed: " + error.what());
  }
  respond(std::move(answer));
}

void invoke_shell_service(App& app, const ApplicationContext& context, const std::string& command,
                          const json& args, Responder respond) {
  invoke_shell_service(app, shell_services_for(context), command, args, ServiceCaller{},
                       std::move(respond));
}

}  // namespace quorvex
