#include "config/download_folders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/file_commands.h"
#include "core/json_read.h"

namespace quorvex {

namespace {

using json = nlohmann::ordered_json;

std::optional<json> read_state_file(const std::string& state_dir, const char* name) {
  auto text = read_text_file(state_dir + "/" + name);
  if (!text) return std::nullopt;
  auto value = parse_json(text.value());
  if (!value) return std::nullopt;
  return std::move(value).value();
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
