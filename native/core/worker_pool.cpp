#include "core/worker_pool.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvex {

namespace {

// Jobs may block for a while and any number may be running: a pool keeps a few threads and adds
// one whenever every thread is busy, up to its cap if it has one; past the cap, jobs queue.
// Threads beyond the few it keeps end once they have idled for a while, so a burst of work leaves
// no crowd of threads behind.
constexpr std::size_t kMaxWorkers = 128;
constexpr std::chrono::seconds kIdleLinger{30};

class WorkerPool {
 public:
  WorkerPool(std::size_t kept_workers, std::optional<std::size_t> max_workers)
      : kept_(kept_workers), max_(max_workers) {
    for (std::size_t i = 0; i < kept_workers; ++i) start_worker();
  }

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (idle_ < jobs_.size() && (!max_ || workers_ < *max_)) start_worker();
    }
    ready_.notify_one();
  }

 private:
  // Called with the lock held, or before the pool is shared. When the system has no thread to
  // give, the job waits for a worker that is already there instead of the failure reaching a
  // caller, which is often a GLib callback that an exception must not cross.
  void start_worker() {
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      return;
    }
    ++workers_;
    ++idle_;
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, kIdleLinger, [this] { return !jobs_.empty(); })) {
          if (workers_ > kept_) {
            --workers_;
            --idle_;
            return;
          }
          continue;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
        --idle_;
      }
      job();
      std::lock_guard lock(mutex_);
      ++idle_;
    }
  }

  const std::size_t kept_;
  const std::optional<std::size_t> max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

// Never destroyed: detached workers may still be inside a job while the process exits. The quick
// lane keeps a few threads ready; the others start theirs when work comes. Transfers have no cap
// (see Lane).
WorkerPool& pool_of(Lane lane) {
  static WorkerPool* const quick = new WorkerPool(4, kMaxWorkers);
  static WorkerPool* const transfers = new WorkerPool(0, std::nullopt);
  static WorkerPool* const tool_runs = new WorkerPool(0, kMaxWorkers);
  static WorkerPool* const tools = new WorkerPool(0, kMaxWorkers);
  static WorkerPool* const files = new WorkerPool(0, kMaxWorkers);
  // One thread takes the jobs first come, first served.
  static WorkerPool* const text_files = new WorkerPool(0, 1);
  switch (lane) {
    case Lane::Transfers:
      return *transfers;
    case Lane::ToolRuns:
      return *tool_runs;
    case Lane::Tools:
      return *tools;
    case Lane::Files:
      return *files;
    case Lane::TextFiles:
      return *text_files;
    case Lane::Quick:
      break;
  }
  return *quick;
}

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void spawn_task(Lane lane, std::function<void()> job) { pool_of(lane).push(std::move(job)); }

void spawn_task(std::function<void()> job) { spawn_task(Lane::Quick, std::move(job)); }

void run_on_main_thread(std::function<void()> fn) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    fn();
    return;
  }
  // Not g_main_context_invoke: with no owner it would run fn right here on the worker.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), delete_fn);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace quorvex
