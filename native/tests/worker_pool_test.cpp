#include "core/worker_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// Starts `count` jobs on `lane` that each wait (up to 10 s) until all have started, and answers
// how many saw that happen: all of them only when none waited for another to finish.
int jobs_run_side_by_side(Lane lane, int count) {
  // Shared with the jobs, so that one still queued when this returns touches nothing gone.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    int ended = 0;
  };
  auto shared = std::make_shared<Shared>();
  for (int i = 0; i < count; ++i) {
    spawn_task(lane, [shared, count] {
      std::unique_lock lock(shared->mutex);
      ++shared->started;
      shared->changed.notify_all();
      shared->changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return shared->started == count; });
      if (shared->started == count) ++shared->finished;
      ++shared->ended;
      shared->changed.notify_all();
    });
  }
  std::unique_lock lock(shared->mutex);
  shared->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared->ended == count; });
  return shared->finished;
}

TEST(WorkerPool, BlockingJobsDoNotStarveLaterOnes) {
  struct Row {
    Lane lane;
    int jobs;
  };
  // Transfers may crawl for as long as their own limits allow, so however many there are, the
  // next one starts at once: more than any lane's thread count once was.
  const Row rows[] = {{Lane::Quick, 24}, {Lane::Transfers, 200}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.lane));
    EXPECT_EQ(jobs_run_side_by_side(row.lane, row.jobs), row.jobs);
  }
}

std::size_t thread_count() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The transfers' lane starts a thread for each transfer; once a burst is over, those threads end
// after idling for a while instead of staying for the life of the process.
TEST(WorkerPool, ThreadsOfABurstEndOnceIdle) {
  constexpr int kJobs = 80;
  ASSERT_EQ(jobs_run_side_by_side(Lane::Transfers, kJobs), kJobs);
  EXPECT_GE(thread_count(), static_cast<std::size_t>(kJobs));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  while (thread_count() >= kJobs / 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(thread_count(), static_cast<std::size_t>(kJobs / 2));
}

// Reads and writes of text files keep the order they were called in, as they did on the
// window's thread: one at a time, first come first served.
TEST(WorkerPool, TextFileJobsRunOneAtATimeInOrder) {
  constexpr int kJobs = 40;
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> order;
    int running = 0;
    int most_running = 0;
  };
  auto shared = std::make_shared<Shared>();
  for (int i = 0; i < kJobs; ++i) {
    spawn_task(Lane::TextFiles, [shared, i] {
      {
        std::lock_guard lock(shared->mutex);
        shared->most_running = std::max(shared->most_running, ++shared->running);
      }
      // Long enough for a second thread, were there one, to start the next job meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard lock(shared->mutex);
      --shared->running;
      shared->order.push_back(i);
      shared->changed.notify_all();
    });
  }
  std::unique_lock lock(shared->mutex);
  ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return shared->order.size() == kJobs; }));
  std::vector<int> expected(kJobs);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(shared->order, expected);
  EXPECT_EQ(shared->most_running, 1);
}

TEST(WorkerPool, MainThreadWorkRunsInOrderFromTheLoop) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  std::vector<int> order;
  std::thread::id main_thread = std::this_thread::get_id();
  bool all_on_main = true;
  spawn_task([&] {
    for (int i = 0; i < 5; ++i)
      run_on_main_thread([&, i] {
        all_on_main &= std::this_thread::get_id() == main_thread;
        order.push_back(i);
      });
  });
  run_on_main_thread([&] { order.push_back(-1); });  // the owner runs it at once
  EXPECT_EQ(order, std::vector<int>{-1});
  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (order.size() < 6 && g_get_monotonic_time() < deadline)
    g_main_context_iteration(context, FALSE);
  g_main_context_release(context);
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
}

}  // namespace
}  // namespace quorvex
