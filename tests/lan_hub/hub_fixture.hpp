#pragma once
// A hub's shared state on a temporary folder and a manual clock, without
// any server, for the tests of the board, bumps, views and till events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lan_hub/service/hub_shared.hpp"
#include "support/clock.hpp"
#include "temp_folder.hpp"

namespace hub_test {

namespace fs = std::filesystem;

inline constexpr std::int64_t kStart = 1'700'000'000'000;

using testing_support::TempFolder;

// A clock that counts how often the hub read its steady time. A wait fixes
// its deadline with its first reading; moving the clock before that would
// move the deadline too.
class WatchedClock final : public support::Clock {
 public:
  explicit WatchedClock(const support::Clock& clock) : clock_(clock) {}
  std::int64_t unix_ms() const override { return clock_.unix_ms(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    ++steady_reads_;
    return clock_.steady_now();
  }
  int steady_reads() const { return steady_reads_.load(); }

 private:
  const support::Clock& clock_;
  mutable std::atomic<int> steady_reads_{0};
};

// Records every call of the changed callback.
struct ChangedLog {
  std::mutex mutex;
  std::vector<std::uint64_t> seqs;
  std::vector<std::uint64_t> taken() {
    std::lock_guard lock(mutex);
    return seqs;
  }
};

class HubFixture : public testing::Test {
 protected:
  HubFixture() : clock_(kStart) {
    shared_ = make_shared_state(lan_hub::HubData{1, "0123456789abcdef", "feedfacecafebeef", 0, {}});
  }

  std::shared_ptr<lan_hub::HubShared> make_shared_state(lan_hub::HubData board) {
    lan_hub::HubSettings settings;
    settings.hub_id = "hub";
    settings.branch_hash = board.branch;
    settings.state_path = state_path();
    settings.board = std::move(board);
    settings.on_changed = [log = changed_](std::uint64_t seq) {
      std::lock_guard lock(log->mutex);
      log->seqs.push_back(seq);
    };
    settings.on_rpc = [events = rpc_events_] { ++*events; };
    settings.clock = &hub_clock_;
    return std::make_shared<lan_hub::HubShared>(std::move(settings));
  }

  // Until the hub read its steady time `count` times in all.
  void await_steady_reads(int count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hub_clock_.steady_reads() < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the hub read its clock " << hub_clock_.steady_reads();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  fs::path state_path() const { return folder_.path() / "lan-hub" / "state.json"; }

  lan_hub::HubData board() { return *shared_->board.lock(); }

  void set_board(lan_hub::HubData data) { *shared_->board.lock() = std::move(data); }

  TempFolder folder_;
  support::ManualClock clock_;
  // The hub's view of clock_.
  WatchedClock hub_clock_{clock_};
  std::shared_ptr<ChangedLog> changed_ = std::make_shared<ChangedLog>();
  // Calls of the rpc callback ("lan-hub:rpc").
  std::shared_ptr<std::atomic<int>> rpc_events_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<lan_hub::HubShared> shared_;
};

// An item in a given state, for bump and view tables.
inline lan_hub::HubItem item(std::string id, std::string status) {
  lan_hub::HubItem it;
  it.id = std::move(id);
  it.name = "Item " + it.id;
  it.qty = "1";
  it.status = std::move(status);
  return it;
}

inline lan_hub::HubTicket ticket(std::string cid, std::uint64_t seq, std::vector<lan_hub::HubItem> items = {}) {
  lan_hub::HubTicket t;
  t.cid = cid;
  t.ticket_no = "No " + cid;
  t.status = "open";
  t.created_ms = kStart;
  t.updated_ms = kStart;
  t.seq = seq;
  t.items = std::move(items);
  return t;
}

}  // namespace hub_test
