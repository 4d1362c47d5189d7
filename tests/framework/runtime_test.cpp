#include "framework/core/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace {

TEST(Runtime, ATaskBlockedOnALockDoesNotDelayOthers) {
  std::mutex lock;
  std::unique_lock held(lock);
  std::promise<void> blocked_started;
  std::promise<void> blocked_done;
  fw::Runtime::shared().spawn([&] {
    blocked_started.set_value();
    { std::lock_guard wait(lock); }
    blocked_done.set_value();
  });
  blocked_started.get_future().wait();
  // Many more tasks than a fixed pool would have threads, all blocked at once.
  constexpr int kWaiting = 64;
  std::latch all_running(kWaiting);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kWaiting; ++i) {
    fw::Runtime::shared().spawn([&, released] {
      all_running.count_down();
      released.wait();
    });
  }
  all_running.wait();  // would hang if waiting tasks held up the ones behind them
  release.set_value();
  held.unlock();
  blocked_done.get_future().wait();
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

TEST(ThreadPool, PoolWithoutThreadsDropsTheJobUnrun) {
  fw::ThreadPool pool("no-threads", 0, std::chrono::milliseconds(10));
  auto [promise, future] = fw::make_result_channel<int>();
  EXPECT_FALSE(pool.submit([p = std::move(promise)]() mutable { p.fulfil(1); }));
  EXPECT_FALSE(future.wait());
}

}  // namespace
