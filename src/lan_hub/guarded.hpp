#pragma once
// Shared state of a running hub that can be reached only under its own lock,
// and the order in which one thread may hold several such locks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace lan_hub {

// A thread that holds hub locks takes only a lock of a higher rank than all
// of them. Taking one out of this order is a fault, raised before the lock
// is taken, so a wrong order fails on its first run instead of deadlocking
// some day.
enum class LockRank : std::uint8_t { Board = 1, LastSeen, SaveError, Replay, Relay };

namespace lock_order {
// Notes `rank` as held by this thread; a fault when the thread already holds
// a lock of this rank or a higher one.
void enter(LockRank rank);
void leave(LockRank rank) noexcept;
}  // namespace lock_order

// A value with its mutex and a condition variable for those who wait for it
// to change. Only a `Locked` reaches the value.
template <class T>
class Guarded {
 public:
  // The value while its lock is held. Waiting releases the lock and takes
  // it again before returning, as does `unlock` then `lock`.
  class Locked {
   public:
    explicit Locked(Guarded& owner) : owner_(owner), lock_(owner.mutex_, std::defer_lock) { lock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
      if (lock_.owns_lock()) unlock();
    }

    T& operator*() noexcept { return owner_.value_; }
    T* operator->() noexcept { return &owner_.value_; }
    const T& operator*() const noexcept { return owner_.value_; }
    const T* operator->() const noexcept { return &owner_.value_; }

    void lock() {
      lock_order::enter(owner_.rank_);
      lock_.lock();
    }
    void unlock() {
      lock_.unlock();
      lock_order::leave(owner_.rank_);
    }

    // Until `notify_all` or `wait` passed (or a spurious wake-up).
    template <class Rep, class Period>
    void wait_for(std::chrono::duration<Rep, Period> wait) {
      owner_.changed_.wait_for(lock_, wait);
    }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  template <class... Args>
  explicit Guarded(LockRank rank, Args&&... args) : rank_(rank), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(*this); }

  // Wakes every thread in `Locked::wait_for`; callable with or without the
  // lock.
  void notify_all() noexcept { changed_.notify_all(); }

 private:
  const LockRank rank_;
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_;
};

}  // namespace lan_hub
