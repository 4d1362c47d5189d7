#pragma once
// Jobs that run one at a time per key, in the order they were queued, as
// tasks of the async runtime: jobs of one key never overlap and never pass
// each other, jobs of different keys run side by side. A key's jobs wait in
// its queue without holding a thread; the key is forgotten once its queue
// is empty.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "framework/core/runtime.hpp"

namespace fw {

class OrderedJobs {
 public:
  using Key = std::pair<std::string, std::uint64_t>;

  explicit OrderedJobs(ThreadPool& workers) : workers_(workers) {}
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Queues the job behind the key's earlier jobs. When no thread can run
  // the key's jobs they are destroyed unrun, as the pool drops a job.
  void submit(Key key, Job job);

  // Keys with a job queued or running, for tests.
  std::size_t keys() const;

 private:
  // Runs the key's jobs until its queue is empty.
  void drain(const Key& key);
  // Drops the key's queue unrun.
  void drop(const Key& key);

  ThreadPool& workers_;
  mutable std::mutex mutex_;
  // A key's entry lives from its first job until its queue runs empty; the
  // job being run is no longer in it.
  std::map<Key, std::deque<Job>> queues_;
};

}  // namespace fw
