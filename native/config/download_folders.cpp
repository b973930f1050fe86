#include "config/download_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/unique_fd.h"

namespace quorvex {

namespace {

using json = nlohmann::ordered_json;

// The jobs file holds at most some ten thousand jobs; anything far beyond that is not ours.
constexpr off_t kMaxStateFileBytes = 64 * 1024 * 1024;
constexpr int kMaxNesting = 64;

std::optional<std::string> read_bounded(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxStateFileBytes)
    return std::nullopt;
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(got));
    if (static_cast<off_t>(text.size()) > kMaxStateFileBytes) return std::nullopt;
  }
  return text;
}

// Whether no array or object in the text lies deeper than the limit; strings are skipped.
bool nesting_within(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<json> read_state_file(const std::string& state_dir, const char* name) {
  auto text = read_bounded(state_dir + "/" + name);
  if (!text || !nesting_within(*text, kMaxNesting)) return std::nullopt;
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void add_folder(std::vector<std::string>& folders, const json& value) {
  if (!value.is_string()) return;
  const std::string& folder = value.get_ref<const std::string&>();
  if (folder.empty() || folder[0] != '/') return;
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

}  // namespace

std::vector<std::string> download_folders_in_state(const std::string& state_dir) {
  std::vector<std::string> folders;
  if (auto settings = read_state_file(state_dir, "settings.json");
      settings && settings->is_object()) {
    if (auto folder = settings->find("defaultDownloadDir"); folder != settings->end())
      add_folder(folders, *folder);
  }
  if (auto jobs = read_state_file(state_dir, "downloads.json"); jobs && jobs->is_array()) {
    for (const json& job : *jobs) {
      if (!job.is_object()) continue;
      auto overrides = job.find("overrides");
      if (overrides == job.end() || !overrides->is_object()) continue;
      if (auto folder = overrides->find("downloadDir"); folder != overrides->end())
        add_folder(folders, *folder);
    }
  }
  return folders;
}

void allow_saved_download_folders(RuntimeScopes& scopes, const std::string& state_dir) {
  for (const std::string& folder : download_folders_in_state(state_dir)) {
    if (auto canonical = canonical_path(folder)) scopes.allow_picked(canonical.value(), true);
  }
}

}  // namespace quorvex
