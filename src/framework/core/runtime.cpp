#include "framework/core/runtime.hpp"

#include "framework/core/fault.hpp"
#include "framework/core/thread.hpp"

namespace fw {

ThreadPool::ThreadPool(std::string thread_name, std::size_t max_threads,
                       std::chrono::milliseconds keep_alive)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads), keep_alive_(keep_alive) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_ready_.notify_all();
  thread_exited_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

bool ThreadPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ > queue_.size() - 1) {
    work_ready_.notify_one();
    return true;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    lock.unlock();
    if (spawn_thread(ThreadOptions{thread_name_, 0}, [this] { worker_loop(); })) return true;
    lock.lock();
    --threads_;
  }
  if (threads_ > 0) return true;  // a busy thread takes it when free
  // No thread will ever take the queued jobs: drop them, which answers their
  // calls or abandons their results.
  std::deque<Job> dropped;
  dropped.swap(queue_);
  lock.unlock();
  return false;
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woke = work_ready_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke || queue_.empty()) {
        --threads_;
        thread_exited_.notify_all();
        return;
      }
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded([&] { job(); });
    job = nullptr;  // captures are released outside the lock
    lock.lock();
  }
}

Runtime::Runtime()
    : workers_("runtime-worker", 512, std::chrono::seconds(10)),
      blocking_("blocking-worker", 512, std::chrono::seconds(10)) {}

Runtime& Runtime::shared() {
  static Runtime* runtime = new Runtime();  // never destroyed: detached tasks may outlive main
  return *runtime;
}

void Runtime::spawn(Job task) { workers_.submit(std::move(task)); }

}  // namespace fw
