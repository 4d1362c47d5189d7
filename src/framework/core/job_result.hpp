#pragma once
// A one-shot result slot shared between a job and the thread waiting for it.
// The job's side abandons the slot when it is destroyed without a value, so a
// waiter learns that the job ended without a result instead of waiting forever.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace fw {

template <class T>
class ResultSlot {
 public:
  void fulfil(T value) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    value_.emplace(std::move(value));
    done_ = true;
    ready_.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    ready_.notify_all();
  }
  // Nothing: the job ended without a result.
  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_; });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  std::optional<T> value_;
};

// The job's end of a slot: fulfils it, or abandons it when dropped unfulfilled.
template <class T>
class ResultPromise {
 public:
  explicit ResultPromise(std::shared_ptr<ResultSlot<T>> slot) : slot_(std::move(slot)) {}
  ResultPromise(ResultPromise&&) noexcept = default;
  ResultPromise& operator=(ResultPromise&&) noexcept = default;
  ResultPromise(const ResultPromise&) = delete;
  ResultPromise& operator=(const ResultPromise&) = delete;
  ~ResultPromise() {
    if (slot_) slot_->abandon();
  }
  void fulfil(T value) {
    if (slot_) slot_->fulfil(std::move(value));
    slot_.reset();
  }

 private:
  std::shared_ptr<ResultSlot<T>> slot_;
};

// The waiter's end.
template <class T>
class ResultFuture {
 public:
  explicit ResultFuture(std::shared_ptr<ResultSlot<T>> slot) : slot_(std::move(slot)) {}
  std::optional<T> wait() { return slot_->wait(); }

 private:
  std::shared_ptr<ResultSlot<T>> slot_;
};

template <class T>
std::pair<ResultPromise<T>, ResultFuture<T>> make_result_channel() {
  auto slot = std::make_shared<ResultSlot<T>>();
  return {ResultPromise<T>(slot), ResultFuture<T>(slot)};
}

}  // namespace fw
