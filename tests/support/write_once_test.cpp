#include "support/write_once.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::WriteOnce;

// Constant initialisation is what makes a namespace-scope instance safe to
// use from other static initialisers.
constinit WriteOnce<std::string> process_wide;

TEST(WriteOnce, FirstSetterWinsAndLaterValuesAreDropped) {
  WriteOnce<std::string> once;
  EXPECT_FALSE(once.is_set());
  EXPECT_EQ(once.get(), nullptr);

  EXPECT_TRUE(once.set("first"));
  const std::string* value = once.get();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "first");

  EXPECT_FALSE(once.set("second"));
  EXPECT_TRUE(once.is_set());
  EXPECT_EQ(once.get(), value);
  EXPECT_EQ(*once.get(), "first");
}

TEST(WriteOnce, NamespaceScopeInstanceWorks) {
  // The result is not checked: a repeated run in one process finds it set.
  process_wide.set("global");
  EXPECT_FALSE(process_wide.set("other"));
  ASSERT_NE(process_wide.get(), nullptr);
  EXPECT_EQ(*process_wide.get(), "global");
}

struct ThrowsOnMove {
  bool throw_on_move;
  int id;
  ThrowsOnMove(bool t, int i) : throw_on_move(t), id(i) {}
  ThrowsOnMove(ThrowsOnMove&& other) : throw_on_move(other.throw_on_move), id(other.id) {
    if (throw_on_move) throw std::runtime_error("move failed");
  }
};

TEST(WriteOnce, FailedConstructionLeavesTheSlotFree) {
  WriteOnce<ThrowsOnMove> once;
  EXPECT_THROW(once.set(ThrowsOnMove(true, 1)), std::runtime_error);
  EXPECT_FALSE(once.is_set());
  EXPECT_TRUE(once.set(ThrowsOnMove(false, 2)));
  EXPECT_EQ(once.get()->id, 2);
}

TEST(WriteOnce, ConcurrentSettersHaveOneWinnerAndReadersNeverSeeAPartialValue) {
  // A value large enough that a torn read would show mixed ids.
  using Payload = std::array<int, 256>;
  constexpr int kSetters = 8;
  constexpr int kReaders = 4;

  for (int round = 0; round < 50; ++round) {
    WriteOnce<Payload> once;
    std::latch start(kSetters + kReaders);
    std::atomic<int> winners{0};
    std::atomic<int> winner_id{-1};
    std::atomic<bool> setters_done{false};
    std::atomic<int> bad_reads{0};
    // What each reader saw, -1 for nothing; checked against the winner at the end.
    std::array<int, kReaders> seen;
    seen.fill(-1);

    std::vector<std::thread> threads;
    for (int id = 0; id < kSetters; ++id) {
      threads.emplace_back([&, id] {
        Payload p;
        p.fill(id);
        start.arrive_and_wait();
        if (once.set(p)) {
          winners.fetch_add(1);
          winner_id.store(id);
        }
      });
    }
    for (int r = 0; r < kReaders; ++r) {
      threads.emplace_back([&, r] {
        start.arrive_and_wait();
        // Keep reading until the setters are finished, then once more.
        bool last = false;
        do {
          last = setters_done.load();
          if (const Payload* p = once.get()) {
            const int first = (*p)[0];
            if (seen[r] != -1 && seen[r] != first) bad_reads.fetch_add(1);
            seen[r] = first;
            for (const int v : *p) {
              if (v != first) bad_reads.fetch_add(1);
            }
          }
        } while (!last);
      });
    }
    for (int i = 0; i < kSetters; ++i) threads[i].join();
    setters_done.store(true);
    for (int i = kSetters; i < kSetters + kReaders; ++i) threads[i].join();

    ASSERT_EQ(winners.load(), 1);
    ASSERT_EQ(bad_reads.load(), 0);
    const Payload* p = once.get();
    ASSERT_NE(p, nullptr);
    for (const int v : *p) ASSERT_EQ(v, winner_id.load());
    for (const int s : seen) {
      if (s != -1) {
        ASSERT_EQ(s, winner_id.load());
      }
    }
  }
}

}  // namespace
