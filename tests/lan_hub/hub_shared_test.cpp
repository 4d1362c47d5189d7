/*
 * Checks the ground rules under the hub's service without opening a port: which hub ids are
 * accepted, how times are read and compared, how a command reaches the running hub, and in which
 * order locks may be taken. The time tests use the extreme 64-bit values, where plain subtraction
 * would overflow. The last two tests build the shared state by hand, so they need no server, key
 * or data folder.
 */
#include "lan_hub/service/hub_shared.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "lan_hub/hub_time.hpp"
#include "lan_hub/running/hub_state.hpp"

namespace {

TEST(HubIdTest, AcceptsOneTo64BytesOfTheIdAlphabet) {
  for (const std::string& id :
       std::vector<std::string>{"a", "hub", "Kitchen_2-b", std::string(64, 'Z'), std::string("0123456789")}) {
    EXPECT_TRUE(lan_hub::is_valid_hub_id(id)) << id;
  }
  // The length 3 keeps the zero byte inside the last string; without it the text would end after
  // "a" and be valid.
  for (const std::string& id :
       std::vector<std::string>{"", std::string(65, 'a'), std::string("a b"), std::string("a.b"), std::string("#board"),
                                std::string("é"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(lan_hub::is_valid_hub_id(id)) << id;
  }
}

TEST(HubTimeTest, ClockBeforeTheEpochReadsZero) {
  EXPECT_EQ(lan_hub::now_unix_ms(support::ManualClock(-1)), 0);
  EXPECT_EQ(lan_hub::now_unix_ms(support::ManualClock(std::numeric_limits<std::int64_t>::min())), 0);
  EXPECT_EQ(lan_hub::now_unix_ms(support::ManualClock(1234)), 1234);
  // Also fixes the unit: a clock read in seconds would give a value about a thousand times
  // smaller.
  EXPECT_GT(lan_hub::now_unix_ms(), 1'600'000'000'000);
}

TEST(HubTimeTest, ArithmeticIsExactAtTheEndsOfTheRange) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The distance is 2^64 - 1, which fits only the unsigned result type.
  EXPECT_EQ(lan_hub::ms_distance(max, min), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lan_hub::ms_distance(min, max), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(lan_hub::elapsed_more_than(min, max, 5));
  // A clock that went backwards counts as no time elapsed, not as a huge span.
  EXPECT_FALSE(lan_hub::elapsed_more_than(max, min, 5));
  // The limit itself is not "more than": 15 - 10 is 5, and only 16 passes it.
  EXPECT_FALSE(lan_hub::elapsed_more_than(10, 15, 5));
  EXPECT_TRUE(lan_hub::elapsed_more_than(10, 16, 5));
  EXPECT_EQ(lan_hub::saturating_add(max - 1, 5), max);
}

TEST(HubStateTest, CommandsReachOnlyARunningHub) {
  lan_hub::HubState state;
  auto none = lan_hub::reach_running_hub(state);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The kitchen hub is not running.");

  auto hub = std::make_shared<lan_hub::RunningHub>();
  hub->shared = std::make_shared<lan_hub::HubShared>(lan_hub::HubSettings{});
  state.hub = hub;
  auto reached = lan_hub::reach_running_hub(state);
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->get(), hub->shared.get());
  // The handle keeps the shared state alive after the hub is taken out.
  state.hub.reset();
  hub.reset();
  EXPECT_EQ(lan_hub::board_seq((*reached)->board), 0u);
  // The mutex guards only the lookup; it must be free again while the caller still holds the
  // handle.
  EXPECT_TRUE(state.mutex.try_lock());
  state.mutex.unlock();
}

// The status takes the board, the last-seen table, the save error and the
// relay, in this order; any other order is a fault before it can deadlock.
TEST(HubLockOrderTest, AThreadTakesOnlyLocksRankedAboveThoseItHolds) {
  lan_hub::HubShared shared(lan_hub::HubSettings{});
  {
    auto board = shared.board.lock();
    { auto seen = shared.last_seen.lock(); }
    auto error = shared.board.last_save_error.lock();
    auto relay = shared.relay.lock();
  }
  {
    // A released lock no longer counts.
    auto relay = shared.relay.lock();
    // Without this early release the relay would still be held when the board is asked for, which
    // is the first fatal case below.
    relay.unlock();
    auto board = shared.board.lock();
  }
  constexpr auto kOutOfOrder = "hub locks taken out of their order";
  // EXPECT_DEATH runs its block in a child process and looks for the text in its error output, so
  // this test survives the abort.
  EXPECT_DEATH(
      {
        auto relay = shared.relay.lock();
        auto board = shared.board.lock();
      },
      kOutOfOrder);
  EXPECT_DEATH(
      {
        auto seen = shared.last_seen.lock();
        auto board = shared.board.lock();
      },
      kOutOfOrder);
  // Taking the same lock twice is refused too: a rank must be strictly above those held, not
  // equal.
  EXPECT_DEATH(
      {
        auto board = shared.board.lock();
        auto again = shared.board.lock();
      },
      kOutOfOrder);
}

}  // namespace
