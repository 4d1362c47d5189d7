#pragma once
// The async runtime: a worker pool that runs command tasks and a blocking pool
// for blocking work (printing tools, sockets, devices). Both pools grow a thread
// when every thread is busy, so a task that waits on a lock or a device never
// holds up the tasks behind it; idle threads end after a while. A thread that
// runs out of work first watches the queue for a moment before it sleeps, so
// that a page's next call, which usually follows at once, is taken without
// waking a sleeping thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "framework/core/job_result.hpp"

namespace fw {

using Job = std::move_only_function<void()>;

class ThreadPool {
 public:
  // How long a thread out of work watches the queue before it sleeps.
  static constexpr std::chrono::microseconds kWatch{50};

  ThreadPool(std::string thread_name, std::size_t max_threads, std::chrono::milliseconds keep_alive);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs the queued jobs to their end and waits for every thread to exit.
  ~ThreadPool();

  // Queues the job. False (and the job is destroyed unrun) when no thread
  // exists or could be started to run it.
  bool submit(Job job);

  std::size_t thread_count() const;

 private:
  void worker_loop();
  // Watches for queued work for up to kWatch without the lock; true when
  // some was queued.
  bool watch_queue() const;

  const std::string thread_name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable thread_exited_;
  bool stopping_ = false;
  std::deque<Job> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  std::size_t threads_ = 0;
  // Threads out of work: watching the queue (at most one at a time, which
  // takes new work without being woken) or asleep on work_ready_.
  std::size_t watching_ = 0;
  std::size_t sleeping_ = 0;
};

class Runtime {
 public:
  // The shared runtime, created on first use and kept until the process ends.
  static Runtime& shared();

  // Starts a detached task. A task that cannot be started is destroyed unrun.
  void spawn(Job task);

  // Runs `job` on the blocking pool. The future yields nothing when the job
  // ended without a result.
  template <class F>
  auto spawn_blocking(F job) -> ResultFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto [promise, future] = make_result_channel<R>();
    // The job, and what it holds, is gone before its result is given.
    blocking_.submit([job = std::optional<F>(std::move(job)), promise = std::move(promise)]() mutable {
      R result = (*job)();
      job.reset();
      promise.fulfil(std::move(result));
    });
    return std::move(future);
  }

  ThreadPool& workers() { return workers_; }
  ThreadPool& blocking() { return blocking_; }

 private:
  Runtime();
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace fw
