/*
 * Checks a clock that is moved by hand and the real one behind the same interface. Two tests drive
 * a ManualClock and read its wall and steady times back, and the last one brackets
 * support::system_clock() between direct reads of the standard clocks.
 */
#include "support/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;
using support::ManualClock;

TEST(ManualClock, MovesOnlyWhenTold) {
  const auto steady_start = std::chrono::steady_clock::time_point(5s);
  ManualClock clock(1'700'000'000'000, steady_start);
  EXPECT_EQ(clock.unix_ms(), 1'700'000'000'000);
  EXPECT_EQ(clock.steady_now(), steady_start);

  // One call moves both times by the same amount, so the wall time ends in 1'500.
  clock.advance(1500ms);
  EXPECT_EQ(clock.unix_ms(), 1'700'000'001'500);
  EXPECT_EQ(clock.steady_now(), steady_start + 1500ms);

  // Setting the wall clock (even before 1970) leaves the steady clock alone.
  clock.set_unix_ms(-1);
  EXPECT_EQ(clock.unix_ms(), -1);
  EXPECT_EQ(clock.steady_now(), steady_start + 1500ms);

  // Going back to the start must leave the wall time at -1: neither setter touches the other time.
  clock.set_steady_now(steady_start);
  EXPECT_EQ(clock.steady_now(), steady_start);
  EXPECT_EQ(clock.unix_ms(), -1);
}

TEST(ManualClock, IsUsableThroughTheInterface) {
  ManualClock manual(42);
  const support::Clock& clock = manual;
  // `clock` refers to this same object, so 42 + 8 is read through it as 50.
  manual.advance(8ms);
  EXPECT_EQ(clock.unix_ms(), 50);
}

TEST(SystemClock, AgreesWithTheStandardClocks) {
  const support::Clock& clock = support::system_clock();
  EXPECT_EQ(&clock, &support::system_clock());

  // Floored to whole milliseconds like the value under test; an unfloored bound could lie after a
  // reading from the same millisecond.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::int64_t ms = clock.unix_ms();
  const auto after = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(before.count(), ms);
  EXPECT_LE(ms, after.count());

  const auto steady_before = std::chrono::steady_clock::now();
  const auto steady = clock.steady_now();
  EXPECT_LE(steady_before, steady);
  EXPECT_LE(steady, std::chrono::steady_clock::now());
}

}  // namespace
