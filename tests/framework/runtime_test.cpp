#include "framework/core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A fault would show as a hang, so every wait has a deadline.
constexpr auto kDeadline = std::chrono::seconds(30);

TEST(Runtime, ATaskBlockedOnALockDoesNotDelayOthers) {
  // The tasks share this with the test and keep it alive, so a failed wait
  // can end the test while they are still queued.
  struct Shared {
    std::mutex lock;
    std::promise<void> blocked_started;
    std::promise<void> blocked_done;
    std::atomic<int> running{0};
    std::promise<void> all_running;
    std::promise<void> release;
  };
  auto shared = std::make_shared<Shared>();
  std::unique_lock held(shared->lock);
  auto blocked_started = shared->blocked_started.get_future();
  auto blocked_done = shared->blocked_done.get_future();
  fw::Runtime::shared().spawn([shared] {
    shared->blocked_started.set_value();
    { std::lock_guard wait(shared->lock); }
    shared->blocked_done.set_value();
  });
  ASSERT_EQ(blocked_started.wait_for(kDeadline), std::future_status::ready);
  // Many more tasks than a fixed pool would have threads, all blocked at once.
  constexpr int kWaiting = 64;
  auto all_running = shared->all_running.get_future();
  std::shared_future<void> released = shared->release.get_future().share();
  for (int i = 0; i < kWaiting; ++i) {
    fw::Runtime::shared().spawn([shared, released] {
      if (++shared->running == kWaiting) shared->all_running.set_value();
      released.wait();
    });
  }
  const auto waited = all_running.wait_for(kDeadline);
  shared->release.set_value();
  held.unlock();
  EXPECT_EQ(waited, std::future_status::ready) << "waiting tasks held up the ones behind them: "
                                               << shared->running.load() << " of " << kWaiting << " ran";
  EXPECT_EQ(blocked_done.wait_for(kDeadline), std::future_status::ready);
}

TEST(Runtime, BlockingJobYieldsItsResult) {
  auto future = fw::Runtime::shared().spawn_blocking([] { return std::string("done"); });
  auto result = future.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "done");
}

TEST(Runtime, JobThatEndsWithoutAResultIsReportedAsSuch) {
  auto [promise, future] = fw::make_result_channel<int>();
  { auto dropped = std::move(promise); }
  EXPECT_FALSE(future.wait());
}

TEST(ThreadPool, JobsBeyondTheThreadCapWaitForAFreeThread) {
  fw::ThreadPool pool("test-pool", 2, std::chrono::milliseconds(50));
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&, started] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      started.wait();
      --running;
      ++finished;
    }));
  }
  EXPECT_LE(pool.thread_count(), 2u);
  go.set_value();
  while (finished.load() < 6) std::this_thread::yield();
  EXPECT_LE(most.load(), 2);
}

TEST(ThreadPool, JobsQueuedWhileAThreadWatchesDoNotWaitBehindABlockedOne) {
  fw::ThreadPool pool("test-pool", 8, std::chrono::milliseconds(200));
  for (int round = 0; round < 1000; ++round) {
    // The thread that ran this watches the queue for a moment afterwards.
    // Waited for busily, as is the moment it needs to start watching: a
    // sleep would outlast the watch (a round that misses it is only weaker).
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran.store(true); }));
    while (!ran.load()) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
    while (std::chrono::steady_clock::now() < until) {
    }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> second_ran;
    // Made first, so that both reach the queue within the watcher's moment.
    fw::Job blocked = [released] { released.wait(); };
    fw::Job second = [&] { second_ran.set_value(); };
    ASSERT_TRUE(pool.submit(std::move(blocked)));
    ASSERT_TRUE(pool.submit(std::move(second)));
    second_ran.get_future().wait();  // would hang if it waited behind the blocked job
    release.set_value();
  }
}

TEST(ThreadPool, PoolWithoutThreadsDropsTheJobUnrun) {
  fw::ThreadPool pool("no-threads", 0, std::chrono::milliseconds(10));
  auto [promise, future] = fw::make_result_channel<int>();
  EXPECT_FALSE(pool.submit([p = std::move(promise)]() mutable { p.fulfil(1); }));
  EXPECT_FALSE(future.wait());
}

}  // namespace
