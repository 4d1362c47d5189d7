#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace support {

// Time as the program sees it; tests and simulations pass a ManualClock.
class Clock {
 public:
  virtual ~Clock();
  // Milliseconds since 1970-01-01 UTC, rounded towards minus infinity.
  virtual std::int64_t unix_ms() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real clocks of this process.
const Clock& system_clock() noexcept;

// A clock that moves only when told to. Safe to read and set from any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_ms = 0,
                       std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{}) noexcept;

  std::int64_t unix_ms() const override;
  std::chrono::steady_clock::time_point steady_now() const override;

  void set_unix_ms(std::int64_t unix_ms) noexcept;
  void set_steady_now(std::chrono::steady_clock::time_point steady) noexcept;
  // Moves both clocks forward (or back, for a negative step) together.
  void advance(std::chrono::milliseconds step) noexcept;

 private:
  using SteadyDuration = std::chrono::steady_clock::duration;

  std::atomic<std::int64_t> unix_ms_;
  std::atomic<SteadyDuration::rep> steady_ticks_;
};

}  // namespace support
