#include "config/download_folders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/file_io.h"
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

// Jobs and history entries both keep their folder in `overrides.downloadDir`. A history of tens
// of thousands of entries is read at start, so the parser is told to drop every other member
// as it goes instead of building the whole list.
void add_record_folders(std::vector<std::string>& folders, const std::string& state_dir,
                        const char* name) {
  auto text = read_text_file(state_dir + "/" + name);
  if (!text) return;
  bool too_deep = false;
  const json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      if (static_cast<std::size_t>(depth) >= kMaxJsonDepth) too_deep = true;
      return !too_deep;
    }
    if (event != Event::key) return true;
    if (depth == 2) return parsed == "overrides";
    if (depth == 3) return parsed == "downloadDir";
    return true;
  };
  json records;
  try {
    records = json::parse(text.value(), keep, true);
  } catch (const json::exception&) {
    return;
  }
  if (too_deep || !records.is_array()) return;
  for (const json& record : records) {
    if (!record.is_object()) continue;
    auto overrides = record.find("overrides");
    if (overrides == record.end() || !overrides->is_object()) continue;
    if (auto folder = overrides->find("downloadDir"); folder != overrides->end())
      add_folder(folders, *folder);
  }
}

}  // namespace

std::vector<std::string> download_folders_in_state(const std::string& state_dir) {
  std::vector<std::string> folders;
  if (auto settings = read_state_file(state_dir, "settings.json");
      settings && settings->is_object()) {
    if (auto folder = settings->find("defaultDownloadDir"); folder != settings->end())
      add_folder(folders, *folder);
  }
  add_record_folders(folders, state_dir, "downloads.json");
  add_record_folders(folders, state_dir, "history.json");
  return folders;
}

void allow_saved_download_folders(RuntimeScopes& scopes, const std::string& state_dir) {
  for (const std::string& folder : download_folders_in_state(state_dir)) {
    if (auto canonical = canonical_path(folder)) scopes.allow_picked(canonical.value(), true);
  }
}

}  // namespace quorvex
