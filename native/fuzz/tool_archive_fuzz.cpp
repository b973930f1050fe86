// A downloaded tool archive, ZIP or .tar.xz as the first input byte says, unpacked as a tool
// install unpacks it: whatever it holds, nothing may be written outside the target folder, and
// what is put into place is an executable the size limit allows.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/app_bin.h"
#include "commands/tool_archive.h"
#include "core/app.h"
#include "core/runtime_state.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// Extraction reports its progress as events; here nobody listens.
class SilentApp final : public App {
 public:
  RuntimeState& runtime() override { return runtime_; }
  AppBinChildren& children() override { return children_; }
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  GtkWindow* main_window() override { return nullptr; }
  void request_exit(int) override {}

 private:
  RuntimeState runtime_{std::chrono::steady_clock::now(), false};
  AppBinChildren children_;
};

// Made once per process and removed when it exits; never destroyed before that, since the exit
// handler still needs it.
const fs::path& scratch_root() {
  static const fs::path* root = [] {
    std::string pattern = (fs::temp_directory_path() / "quorvex-archive-fuzz-XXXXXX").string();
    auto* made = new fs::path(::mkdtemp(pattern.data()));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch_root(), ignored);
    });
    return made;
  }();
  return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Entry paths are checked on their own first: a name that survives never leads elsewhere (an
  // empty one, of a folder entry, matches no tool).
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto name = archive_entry_file_name(raw)) {
    if (name->find('/') != std::string::npos || *name == "." || *name == "..") std::abort();
  }

  static SilentApp app;
  const fs::path root = scratch_root();
  const fs::path work = root / "work";
  const fs::path target = work / "bin";
  fs::remove_all(work);
  fs::create_directories(target);
  const fs::path archive = work / (data[0] & 1 ? "tool.zip" : "tool.tar.xz");
  std::ofstream(archive, std::ios::binary)
      .write(raw.data(), static_cast<std::streamsize>(raw.size()));

  auto extracted = extract_zip_with_progress(app, "fuzz", archive.string(), target.string(),
                                             {"ffmpeg", "ffprobe"});
  // Only the archive and the target folder's own files may exist under the work folder.
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const fs::path& path = entry.path();
    if (path == archive || path == target) continue;
    if (path.parent_path() != target) std::abort();
  }
  if (extracted) {
    for (const std::string& name : extracted.value()) {
      struct stat info;
      if (::stat((target / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
          static_cast<std::uint64_t>(info.st_size) > kMaxExtractedEntryBytes)
        std::abort();
    }
  }
  return 0;
}
