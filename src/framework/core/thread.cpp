#include "framework/core/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "framework/core/fault.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

std::atomic<pthread_t> g_main_thread{};
std::atomic<bool> g_main_thread_known{false};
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
  g_main_thread.store(pthread_self());
  g_main_thread_known.store(true, std::memory_order_release);
}

bool is_main_thread() noexcept {
  return g_main_thread_known.load(std::memory_order_acquire) &&
         pthread_equal(g_main_thread.load(), pthread_self()) != 0;
}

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
  start.release();
  ThreadHandle handle;
  handle.id_ = static_cast<unsigned long>(id);
  handle.joinable_ = true;
  return handle;
}

}  // namespace fw
