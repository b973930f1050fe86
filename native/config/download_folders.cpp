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

// The folder a record of a list names at `path`: jobs and history entries keep theirs in
// `overrides.downloadDir`, source rules in `downloadDir`, the library's folders in `folder`. A
// history of tens of thousands of entries is read at start, so the parser is told to drop every
// other member as it goes instead of building the whole list.
void add_record_folders(std::vector<std::string>& folders, const std::string& state_dir,
                        const char* name, const std::vector<std::string>& path) {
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
    const auto step = static_cast<std::size_t>(depth) - 2;
    return depth < 2 || (step < path.size() && parsed == path[step]);
  };
  json records;
  try {
    records = json::parse(text.value(), keep, true);
  } catch (const json::exception&) {
    return;
  }
  if (too_deep || !records.is_array()) return;
  for (const json& record : records) {
    const json* value = &record;
    for (const std::string& key : path) {
      auto found = value && value->is_object() ? value->find(key) : json::const_iterator{};
      value = value && value->is_object() && found != value->end() ? &*found : nullptr;
    }
    if (value) add_folder(folders, *value);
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
  add_record_folders(folders, state_dir, "downloads.json", {"overrides", "downloadDir"});
  add_record_folders(folders, state_dir, "history.json", {"overrides", "downloadDir"});
  // A rule or a library folder can send a new download to its folder.
  add_record_folders(folders, state_dir, "source-rules.json", {"downloadDir"});
  add_record_folders(folders, state_dir, "collections.json", {"folder"});
  return folders;
}

void allow_saved_download_folders(RuntimeScopes& scopes, const std::string& state_dir) {
  for (const std::string& folder : download_folders_in_state(state_dir)) {
    if (auto canonical = canonical_path(folder)) scopes.allow_picked(canonical.value(), true);
  }
}

}  // namespace quorvex
