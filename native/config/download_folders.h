#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/access_grant.h"

namespace quorvex {

// The download folders named in the saved state: the settings' default folder, every job's own
// folder and that of every history entry, absolute paths only, each once, in that order. Files the
// app cannot read, or that are too large, too deeply nested or of another shape, add nothing.
std::vector<std::string> download_folders_in_state(const std::string& state_dir);

// Makes every download folder of the saved state reachable, with what lies in it, like a folder
// picked in a dialog: files downloaded in an earlier run must stay visible (existence checks,
// reveal, copy) even where the folder lies outside the default scopes. The page writes those
// files, so a folder they name opens only where RuntimeScopes::allow_saved_folder lets it. A
// history of tens of thousands of entries takes a while to read, and the window does not wait for
// it: the read runs on a worker, and the scopes widen on the main thread once it has ended. A call
// that needs a path the scopes do not admit yet waits for that moment instead of being refused, so
// an existing file is never reported missing because the read had not ended; a call the scopes
// admit already never waits.
class SavedFolderScan {
 public:
  // Copies share one scan. One that is never started is never pending.
  explicit SavedFolderScan(std::shared_ptr<RuntimeScopes> scopes);

  // Reads the folders named in `state_dir` on a worker; once read, opens them in the scopes on
  // the main thread and then runs every call that waited, in the order they came. Main thread.
  void start(const std::string& state_dir);
  // The same with the folders that `read` answers on the worker (a test holds the read open).
  void start(std::function<std::vector<std::string>()> read);
  // Whether a read has started and its folders are not open yet. Main thread.
  bool pending() const;
  // Runs `call` once the folders are open: at once when no read is pending. Main thread.
  void after(std::function<void()> call);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvex
