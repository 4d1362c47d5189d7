#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace support {

// A value set at most once and then read from any thread without a lock.
// The first setter wins; later (or concurrent) setters get false and their
// value is dropped. The value lives inside this object and never moves, so a
// pointer from get() stays valid for the object's whole life.
//
// The constructor is constexpr so a namespace-scope instance is constant
// initialised and usable before any dynamic initialiser runs.
template <class T>
class WriteOnce {
 public:
  constexpr WriteOnce() noexcept : empty_{} {}

  WriteOnce(const WriteOnce&) = delete;
  WriteOnce& operator=(const WriteOnce&) = delete;

  ~WriteOnce() {
    if (state_.load(std::memory_order_acquire) == kReady) std::destroy_at(&value_);
  }

  bool set(T value) {
    std::uint8_t expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      return false;
    }
    try {
      std::construct_at(&value_, std::move(value));
    } catch (...) {
      // Nothing was published; leave the slot free for another setter.
      state_.store(kEmpty, std::memory_order_release);
      throw;
    }
    state_.store(kReady, std::memory_order_release);
    return true;
  }

  // nullptr until the value is completely written.
  const T* get() const noexcept {
    return state_.load(std::memory_order_acquire) == kReady ? &value_ : nullptr;
  }

  bool is_set() const noexcept { return get() != nullptr; }

 private:
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kWriting = 1;
  static constexpr std::uint8_t kReady = 2;

  struct Empty {};

  std::atomic<std::uint8_t> state_{kEmpty};
  union {
    Empty empty_;
    T value_;
  };
};

}  // namespace support
