#include "core/worker_pool.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvex {
namespace {

TEST(WorkerPool, BlockingJobsDoNotStarveLaterOnes) {
  // Every job waits until all have started: this only finishes when they run side by side.
  constexpr int kJobs = 24;
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::atomic<int> finished = 0;
  for (int i = 0; i < kJobs; ++i) {
    spawn_task([&] {
      std::unique_lock lock(mutex);
      ++started;
      all_started.notify_all();
      all_started.wait_for(lock, std::chrono::seconds(5), [&] { return started == kJobs; });
      if (started == kJobs) ++finished;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (finished < kJobs && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(finished, kJobs);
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
