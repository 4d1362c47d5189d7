#pragma once
// Thread identity and named threads. Every thread the program starts goes
// through `spawn_thread`, so an exception that escapes it becomes a fault.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Marks the calling thread as the program's main thread (the event loop's).
void mark_main_thread() noexcept;
bool is_main_thread() noexcept;

// The calling thread's own name, when it was given one.
std::optional<std::string_view> current_thread_name() noexcept;
void set_current_thread_name(std::string_view name);

// The name a fault report uses: the thread's own name, else "main" on the
// main thread, else "unnamed".
std::string fault_thread_name();

struct ThreadOptions {
  std::optional<std::string> name;
  std::size_t stack_size = 0;  // 0: the system's default
};

// Starts a detached thread, or a joinable one when `join` is later called on
// the handle. The body runs under the fault guard.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle();  // detaches a thread that was not joined

  bool joinable() const noexcept { return joinable_; }
  void join();

 private:
  friend std::expected<ThreadHandle, std::string> spawn_thread(ThreadOptions,
                                                               std::move_only_function<void()>);
  unsigned long id_ = 0;
  bool joinable_ = false;
};

// The error is the system's description of why the thread could not start.
std::expected<ThreadHandle, std::string> spawn_thread(ThreadOptions options,
                                                      std::move_only_function<void()> body);

}  // namespace fw
