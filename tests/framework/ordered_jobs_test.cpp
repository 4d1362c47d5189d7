#include "framework/core/ordered_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A fault would show as a hang, so every wait has a deadline.
constexpr auto kJobsDeadline = std::chrono::seconds(30);

// Waits until only `keys` keys have jobs queued or running: a key's task
// forgets it right after its last job, and must be done before the jobs go.
bool wait_for_keys(const fw::OrderedJobs& jobs, std::size_t keys) {
  const auto until = std::chrono::steady_clock::now() + kJobsDeadline;
  while (jobs.keys() != keys) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Jobs of many keys, queued faster than they run: each key's jobs run one at
// a time in the order they were queued, none is lost or run twice, and the
// keys are forgotten once their queues are empty.
TEST(OrderedJobs, JobsOfOneKeyRunOneAtATimeInTheirOrder) {
  fw::ThreadPool pool("ordered-test", 16, std::chrono::milliseconds(100));
  fw::OrderedJobs jobs(pool);
  constexpr int kKeys = 12;
  constexpr int kPerKey = 300;
  struct Key {
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
  };
  auto keys = std::make_shared<std::vector<Key>>(kKeys);
  auto all_ran = std::make_shared<std::promise<void>>();
  auto left = std::make_shared<std::atomic<int>>(kKeys * kPerKey);
  for (int i = 0; i < kPerKey; ++i) {
    for (int k = 0; k < kKeys; ++k) {
      // Two windows may hold the same id: the key is both.
      fw::OrderedJobs::Key key{k % 2 == 0 ? "main" : "customer-display", static_cast<std::uint64_t>(k / 2)};
      jobs.submit(std::move(key), [keys, k, i, left, all_ran] {
        Key& mine = (*keys)[static_cast<std::size_t>(k)];
        if (mine.inside.fetch_add(1) != 0) mine.overlapped = true;
        {
          std::lock_guard lock(mine.mutex);
          mine.ran.push_back(i);
        }
        std::this_thread::yield();
        mine.inside.fetch_sub(1);
        if (left->fetch_sub(1) == 1) all_ran->set_value();
      });
    }
  }
  ASSERT_EQ(all_ran->get_future().wait_for(kJobsDeadline), std::future_status::ready);
  std::vector<int> expected(kPerKey);
  for (int i = 0; i < kPerKey; ++i) expected[static_cast<std::size_t>(i)] = i;
  for (int k = 0; k < kKeys; ++k) {
    Key& key = (*keys)[static_cast<std::size_t>(k)];
    EXPECT_FALSE(key.overlapped) << "key " << k;
    std::lock_guard lock(key.mutex);
    EXPECT_EQ(key.ran, expected) << "key " << k;
  }
  EXPECT_TRUE(wait_for_keys(jobs, 0));
}

// A key whose job waits holds up only that key's later jobs.
TEST(OrderedJobs, AWaitingJobHoldsUpOnlyItsOwnKey) {
  fw::ThreadPool pool("ordered-test", 4, std::chrono::milliseconds(100));
  fw::OrderedJobs jobs(pool);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  auto other_ran = std::make_shared<std::promise<void>>();
  auto second_done = std::make_shared<std::promise<void>>();
  jobs.submit({"main", 1}, [released] { released.wait(); });
  jobs.submit({"main", 1}, [second_ran, second_done] {
    second_ran->store(true);
    second_done->set_value();
  });
  jobs.submit({"main", 2}, [other_ran] { other_ran->set_value(); });
  EXPECT_EQ(other_ran->get_future().wait_for(kJobsDeadline), std::future_status::ready);
  EXPECT_TRUE(wait_for_keys(jobs, 1));
  EXPECT_FALSE(second_ran->load());
  release->set_value();
  ASSERT_EQ(second_done->get_future().wait_for(kJobsDeadline), std::future_status::ready);
  EXPECT_TRUE(second_ran->load());
  EXPECT_TRUE(wait_for_keys(jobs, 0));
}

// Without a thread to run them the key's jobs are dropped unrun (which
// answers their calls), and the key is not left waiting for a task that
// never comes.
TEST(OrderedJobs, JobsThatNoThreadCanRunAreDroppedAndTheirKeyForgotten) {
  fw::ThreadPool pool("no-threads", 0, std::chrono::milliseconds(10));
  fw::OrderedJobs jobs(pool);
  for (int i = 0; i < 2; ++i) {
    auto [promise, future] = fw::make_result_channel<int>();
    jobs.submit({"main", 7}, [p = std::move(promise)]() mutable { p.fulfil(1); });
    EXPECT_FALSE(future.wait());
    EXPECT_EQ(jobs.keys(), 0u);
  }
}

}  // namespace
