/*
 * Starts threads and keeps track of who they are. A new thread receives its name and body in a
 * heap-allocated ThreadStart, names itself, then runs the body under run_guarded, while the
 * starter gets a ThreadHandle that detaches the thread unless it is joined first. The name and the
 * main-thread mark are thread-local, so a thread sets and reads only its own; the mark is then
 * compared with a shared atomic.
 */
#include "framework/core/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "framework/core/fault.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

// Each mark takes a fresh number, and the main thread is the one whose own
// number is the latest. A thread's `pthread_t` is no identity for this: once
// a thread has ended, the next one started often gets the same value.
std::atomic<std::uint64_t> g_marks{0};
std::atomic<std::uint64_t> g_main_mark{0};
thread_local std::uint64_t t_main_mark = 0;
thread_local std::optional<std::string> t_thread_name;

struct ThreadStart {
  std::optional<std::string> name;
  std::move_only_function<void()> body;
};

void* thread_entry(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (start->name) set_current_thread_name(*start->name);
  run_guarded([&] { start->body(); });
  return nullptr;
}

}  // namespace

void mark_main_thread() noexcept {
  // Marks count from 1, which leaves 0 for threads that never took one. When a second thread marks
  // itself, the first stops being the main thread, as its number no longer equals g_main_mark.
  t_main_mark = g_marks.fetch_add(1) + 1;
  g_main_mark.store(t_main_mark);
}

bool is_main_thread() noexcept { return t_main_mark != 0 && t_main_mark == g_main_mark.load(); }

// The view points into the calling thread's t_thread_name, so it holds only until that thread is
// renamed or ends.
std::optional<std::string_view> current_thread_name() noexcept {
  if (!t_thread_name) return std::nullopt;
  return std::string_view(*t_thread_name);
}

void set_current_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // The system keeps at most 15 bytes; the full name stays in t_thread_name.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

std::string fault_thread_name() {
  if (auto name = current_thread_name()) return std::string(*name);
  return is_main_thread() ? "main" : "unnamed";
}

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : id_(other.id_), joinable_(other.joinable_) {
  other.joinable_ = false;
}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // The thread held so far is detached before its id is overwritten, since nothing could join it
    // afterwards.
    if (joinable_) pthread_detach(static_cast<pthread_t>(id_));
    id_ = other.id_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (joinable_) pthread_detach(static_cast<pthread_t>(id_));
}

void ThreadHandle::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(id_), nullptr);
  // Cleared so that the destructor does not detach an id that has already been joined.
  joinable_ = false;
}

std::expected<ThreadHandle, std::string> spawn_thread(ThreadOptions options,
                                                      std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(support::c_locale_error_text(rc));
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
      return std::unexpected(support::c_locale_error_text(rc));
    }
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(options.name), std::move(body)});
  pthread_t id{};
  if (int rc = pthread_create(&id, &attr, &thread_entry, start.get()); rc != 0) {
    return std::unexpected(support::c_locale_error_text(rc));
  }
  // The new thread owns the block now and may already have freed it, so this only forgets the
  // pointer. Had pthread_create failed, start would still own the block and destroy the body
  // unrun.
  start.release();
  ThreadHandle handle;
  handle.id_ = static_cast<unsigned long>(id);
  handle.joinable_ = true;
  return handle;
}

}  // namespace fw
