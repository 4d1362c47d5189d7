#include "framework/core/ordered_jobs.hpp"

namespace fw {

void OrderedJobs::submit(Key key, Job job) {
  {
    std::lock_guard lock(mutex_);
    auto [queue, fresh] = queues_.try_emplace(key);
    queue->second.push_back(std::move(job));
    // A running key's task takes the job when it gets to it.
    if (!fresh) return;
  }
  // The task drains the key once run; unrun (no thread could be started),
  // it drops the key, so that a later job starts a task of its own.
  struct Drainer {
    OrderedJobs* owner;
    Key key;
    bool ran = false;
    Drainer(OrderedJobs* owner, Key key) : owner(owner), key(std::move(key)) {}
    Drainer(Drainer&& other) noexcept : owner(other.owner), key(std::move(other.key)), ran(other.ran) {
      other.ran = true;
    }
    Drainer& operator=(Drainer&&) = delete;
    ~Drainer() {
      if (!ran) owner->drop(key);
    }
    void operator()() {
      ran = true;
      owner->drain(key);
    }
  };
  workers_.submit(Drainer(this, std::move(key)));
}

void OrderedJobs::drain(const Key& key) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      auto queue = queues_.find(key);
      if (queue->second.empty()) {
        queues_.erase(queue);
        return;
      }
      job = std::move(queue->second.front());
      queue->second.pop_front();
    }
    job();
  }
}

void OrderedJobs::drop(const Key& key) {
  std::deque<Job> dropped;
  std::lock_guard lock(mutex_);
  auto queue = queues_.find(key);
  if (queue == queues_.end()) return;
  dropped.swap(queue->second);
  queues_.erase(queue);
  // The dropped jobs are destroyed after the lock is let go: destroying one
  // answers its call.
}

std::size_t OrderedJobs::keys() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

}  // namespace fw
