#include "commands/tool_staging.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/app_bin.h"
#include "commands/tool_replace.h"
#include "commands/tools.h"
#include "config/app_paths.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/utf8.h"
#include "platform/child_process.h"

namespace quorvex {
namespace {

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && starts_with_ignoring_ascii_case(a, b);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The question each tool answers with its version; ffmpeg and ffprobe take one dash.
std::string version_argument(const std::string& name) {
  return name == "ffmpeg" || name == "ffprobe" ? "-version" : "--version";
}

// Long enough for a first start of a Python tool on a slow disk, as detection allows.
constexpr std::uint64_t kVersionAnswerTimeoutMs = 30'000;

// A file that is not the tool (a text file, a script that fails, a program for another system)
// would otherwise be staged without a word and break every download that uses it. The copy is
// run, not the picked file: it is the one that will be used, and only it is surely executable.
Status check_answers(const std::string& copy, const std::string& name) {
  const std::string question = version_argument(name);
  const std::string asked = fmt::format("'{} {}'", name, question);
  const auto refuse = [&](const std::string& why) {
    return fail(fmt::format("The picked file is not a working {}: {} {}", name, asked, why));
  };
  auto run = platform::run_child(copy, {question}, {}, kVersionAnswerTimeoutMs,
                                 platform::tool_memory_limit(name));
  if (!run) return refuse("could not start: " + run.error());
  if (run.value().timed_out) return refuse("gave no answer within 30 seconds");
  const int status = run.value().wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return refuse(fmt::format("ended with exit code {}", exit_code_of(status)));
  if (run.value().stdout_bytes.find_first_not_of(" \t\r\n") == std::string::npos)
    return refuse("printed nothing");
  return {};
}

// Copies `source` to the target's ".new" file, checks that the copy answers as the tool, and puts
// it into place with a backup.
Status stage_copy(const std::string& source, const std::string& target) {
  auto new_path = new_file_path(target);
  if (!new_path) return new_path.failure();
  ::unlink(new_path.value().c_str());
  if (const int error = copy_file_contents(source, new_path.value(), 0755)) {
    return fail("Failed to copy file: " + os_error(error));
  }
  struct stat info;
  if (::stat(new_path.value().c_str(), &info) != 0) {
    return fail("Failed to read copied file: " + os_error(errno));
  }
  if (info.st_size == 0) {
    ::unlink(new_path.value().c_str());
    return fail("Copied file is empty");
  }
  if (auto answered = check_answers(new_path.value(), file_name_of(target)); !answered) {
    ::unlink(new_path.value().c_str());
    return answered;
  }
  return replace_file_with_backup(target, new_path.value());
}

}  // namespace

Result<std::string> stage_manual_tool(const std::string& tool, const std::string& source) {
  auto bin_dir = ensure_bin_dir();
  if (!bin_dir) return bin_dir.failure();
  const std::string& bin = bin_dir.value();
  struct stat info;
  if (::stat(source.c_str(), &info) != 0) return fail("Source path does not exist");
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("Source path is not a file");
  }
  const ManagedTool* managed = find_managed_tool(tool);
  if (!managed) return fail("Unsupported tool id");
  const std::string expected = managed->file_names.front();
  const std::string actual = file_name_of(source);
  if (is_valid_utf8(actual) && !equal_ignoring_ascii_case(actual, expected)) {
    return fail(fmt::format("Expected '{}' but got '{}'. Please select the correct binary.",
                            expected, actual));
  }
  const std::string target = join_path(bin, expected);
  if (auto staged = stage_copy(source, target); !staged) return staged.failure();

  if (managed->file_names.size() > 1) {
    const std::string sidecar = managed->file_names[1];
    const std::string beside = join_path(parent_path(source), sidecar);
    if (::stat(beside.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (auto copied = stage_copy(beside, join_path(bin, sidecar)); !copied) {
        return fail(fmt::format("Staged {} but failed to copy sidecar {}: {}", expected, sidecar,
                                copied.error()));
      }
    }
  }
  return target;
}

Result<nlohmann::ordered_json> stage_manual_tool_command(App&, const Args& args) {
  return reply_value(stage_manual_tool(args.text("tool"), args.text("source")));
}

}  // namespace quorvex
