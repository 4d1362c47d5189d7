#include "framework/core/runtime.hpp"

#include <thread>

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
  const std::size_t waiting = queue_.size();
  queued_.store(waiting, std::memory_order_release);
  // Every queued job needs a thread out of work of its own, or a new thread:
  // a busy thread may be blocked for as long as its job likes.
  if (watching_ >= waiting) return true;  // the watcher takes it without a wake-up
  if (watching_ + sleeping_ >= waiting) {
    lock.unlock();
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
  queued_.store(0, std::memory_order_release);
  lock.unlock();
  return false;
}

namespace {

// Lets the other hardware thread of the core run while this one polls.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

bool ThreadPool::watch_queue() const {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (queued_.load(std::memory_order_acquire) != 0) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_ && watching_ == 0) {
      ++watching_;
      lock.unlock();
      watch_queue();
      lock.lock();
      --watching_;
    }
    if (queue_.empty()) {
      ++sleeping_;
      bool woke = work_ready_.wait_for(lock, keep_alive_, [&] { return !queue_.empty() || stopping_; });
      --sleeping_;
      if (!woke || queue_.empty()) {
        --threads_;
        thread_exited_.notify_all();
        return;
      }
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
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
