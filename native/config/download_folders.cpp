#include "config/download_folders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/file_io.h"
#include "core/json_read.h"
#include "core/worker_pool.h"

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

void add_folder(std::vector<std::string>& folders, const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return;
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// Collects the texts that the records of a list (a JSON array of objects) hold at `path` while
// the parser goes through the text. Nothing of the list is built, so a history of tens of
// thousands of entries costs one pass over its bytes rather than the building of every entry.
class RecordFolders : public nlohmann::json_sax<json> {
 public:
  explicit RecordFolders(const std::vector<std::string>& path) : path_(path) {}

  // The texts found; they count only once the whole text has been read and was a list.
  const std::vector<std::string>& found() const { return found_; }
  bool was_list() const { return was_list_; }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (key_on_path_ && matched_ + 1 == path_.size()) found_.push_back(std::move(text));
    return value();
  }
  bool key(string_t& name) override {
    key_on_path_ = on_path_.back() && matched_ < path_.size() && name == path_[matched_];
    return true;
  }
  bool start_object(std::size_t) override {
    // The list is level 0 and its records level 1; below a record, an object lies on the path
    // when the key it stands at does.
    const bool record = on_path_.size() == 1;
    const bool deeper = key_on_path_ && matched_ + 1 < path_.size();
    if (!open(true, record || deeper)) return false;
    if (record) matched_ = 0;
    if (deeper) ++matched_;
    return true;
  }
  bool start_array(std::size_t) override { return open(false, false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value() {
    key_on_path_ = false;
    return true;
  }

  bool open(bool is_object, bool on_path) {
    if (on_path_.size() >= kMaxJsonDepth) return false;
    if (on_path_.empty()) was_list_ = !is_object;
    if (!was_list_) return false;
    on_path_.push_back(on_path);
    key_on_path_ = false;
    return true;
  }

  bool close() {
    if (on_path_.size() > 2 && on_path_.back()) --matched_;
    on_path_.pop_back();
    return value();
  }

  const std::vector<std::string>& path_;
  std::vector<std::string> found_;
  std::vector<bool> on_path_;  // one a container open now, the list first
  std::size_t matched_ = 0;    // the keys of the path that the open objects stand at
  bool key_on_path_ = false;   // the key just read is the next of the path
  bool was_list_ = false;
};

// The folders the records of a list name at `path`: jobs and history entries keep theirs in
// `overrides.downloadDir`, source rules in `downloadDir`, the library's folders in `folder`.
void add_record_folders(std::vector<std::string>& folders, const std::string& state_dir,
                        const char* name, const std::vector<std::string>& path) {
  auto text = read_text_file(state_dir + "/" + name);
  if (!text) return;
  RecordFolders reader(path);
  if (!json::sax_parse(text.value(), &reader) || !reader.was_list()) return;
  for (const std::string& folder : reader.found()) add_folder(folders, folder);
}

}  // namespace

std::vector<std::string> download_folders_in_state(const std::string& state_dir) {
  std::vector<std::string> folders;
  if (auto settings = read_state_file(state_dir, "settings.json");
      settings && settings->is_object()) {
    if (auto folder = settings->find("defaultDownloadDir");
        folder != settings->end() && folder->is_string())
      add_folder(folders, folder->get<std::string>());
  }
  add_record_folders(folders, state_dir, "downloads.json", {"overrides", "downloadDir"});
  add_record_folders(folders, state_dir, "history.json", {"overrides", "downloadDir"});
  // A rule or a library folder can send a new download to its folder.
  add_record_folders(folders, state_dir, "source-rules.json", {"downloadDir"});
  add_record_folders(folders, state_dir, "collections.json", {"folder"});
  return folders;
}

struct SavedFolderScan::State {
  std::shared_ptr<RuntimeScopes> scopes;
  bool pending = false;
  std::vector<std::function<void()>> waiting;
};

SavedFolderScan::SavedFolderScan(std::shared_ptr<RuntimeScopes> scopes)
    : state_(std::make_shared<State>(State{std::move(scopes), false, {}})) {}

void SavedFolderScan::start(const std::string& state_dir) {
  start([state_dir] { return download_folders_in_state(state_dir); });
}

void SavedFolderScan::start(std::function<std::vector<std::string>()> read) {
  if (state_->pending || !state_->scopes) return;
  state_->pending = true;
  // The lane of long file work: the state files the page loads meanwhile go through a lane of
  // their own and never queue behind this read.
  spawn_task(Lane::Files, [state = state_, read = std::move(read)] {
    std::vector<std::string> folders;
    for (const std::string& folder : read())
      if (auto canonical = canonical_path(folder)) folders.push_back(std::move(canonical).value());
    run_on_main_thread([state, folders = std::move(folders)] {
      for (const std::string& folder : folders) state->scopes->allow_saved_folder(folder);
      state->pending = false;
      const auto waiting = std::move(state->waiting);
      state->waiting.clear();
      for (const auto& call : waiting) call();
    });
  });
}

bool SavedFolderScan::pending() const { return state_->pending; }

void SavedFolderScan::after(std::function<void()> call) {
  if (!state_->pending) return call();
  state_->waiting.push_back(std::move(call));
}

}  // namespace quorvex
