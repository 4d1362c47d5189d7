/*
 * Implements the two sources of time behind Clock: one reads the process's real clocks, the other
 * returns numbers held in two atomics until a caller changes them. Callers reach the real one
 * through system_clock(), which hands out one shared object.
 */
#include "support/clock.hpp"

namespace support {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t unix_ms() const override {
    // floor, not duration_cast: before 1970 the cast would round towards zero.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  }

  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock::~Clock() = default;

const Clock& system_clock() noexcept {
  // Never destroyed, so threads still running at exit can keep reading it.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

ManualClock::ManualClock(std::int64_t unix_ms, std::chrono::steady_clock::time_point steady) noexcept
    : unix_ms_(unix_ms), steady_ticks_(steady.time_since_epoch().count()) {}

std::int64_t ManualClock::unix_ms() const { return unix_ms_.load(std::memory_order_relaxed); }

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  return std::chrono::steady_clock::time_point(SteadyDuration(steady_ticks_.load(std::memory_order_relaxed)));
}

void ManualClock::set_unix_ms(std::int64_t unix_ms) noexcept { unix_ms_.store(unix_ms, std::memory_order_relaxed); }

void ManualClock::set_steady_now(std::chrono::steady_clock::time_point steady) noexcept {
  steady_ticks_.store(steady.time_since_epoch().count(), std::memory_order_relaxed);
}

// The two additions are separate atomic steps, so a reader on another thread may see the wall time
// already moved and the steady time not yet.
void ManualClock::advance(std::chrono::milliseconds step) noexcept {
  unix_ms_.fetch_add(step.count(), std::memory_order_relaxed);
  // The step is converted to the steady clock's own ticks: where those are nanoseconds, 5 ms adds
  // 5,000,000.
  steady_ticks_.fetch_add(std::chrono::duration_cast<SteadyDuration>(step).count(), std::memory_order_relaxed);
}

}  // namespace support
