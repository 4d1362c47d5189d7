/*
 * Keeps files, line readers and watches open per window and does their work between calls. A line
 * reader gathers bytes in one buffer until a newline shows, and borrows one of its window's few
 * places when the buffer must grow large. For watches, one thread per window reads inotify events
 * into a queue, merges repeats, and hands them out in rounds, with the mutex released while a
 * watch's callbacks run. That thread sleeps in poll, so whoever changes what it waits for must
 * also write to the eventfd. The registry holds the resources by window and id, and destroys
 * removed ones after letting go of its lock.
 */
#include "framework/services/file_resources.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "support/files.hpp"

namespace fw {
namespace {

// The most one read asks for; near the line limit a read asks for less.
constexpr std::size_t kLineBlock = 64 * 1024;
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// None for the system's notices about the watch or its queue rather than the
// file: the watch ended (IN_IGNORED, after a removal too), the file system
// went away beneath it (IN_UNMOUNT), the queue overflowed.
std::optional<std::string_view> watch_change_kind(std::uint32_t mask) {
  // The first match wins, and bits not tested here are ignored: a new folder's IN_CREATE |
  // IN_ISDIR is "create" like a new file's.
  if ((mask & IN_CREATE) != 0) return "create";
  if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) return "remove";
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) return "rename";
  if ((mask & IN_ATTRIB) != 0) return "attrib";
  if ((mask & IN_MODIFY) != 0) return "modify";
  return std::nullopt;
}

}  // namespace

// A failed exchange loads the current count into `free`, so the zero test runs again before the
// next try. Two readers after the last place thus cannot both get it, and the count cannot wrap
// below zero.
bool LongLines::take() noexcept {
  std::size_t free = free_.load();
  do {
    if (free == 0) return false;
  } while (!free_.compare_exchange_weak(free, free - 1));
  return true;
}

void LongLines::give() noexcept { free_.fetch_add(1); }

// A reader closed in the middle of a long line still holds its place, which the window's other
// readers need back.
LineReader::~LineReader() { let_go_long_place(); }

// Clearing the flag makes a second call harmless, so the place is not given back twice.
void LineReader::let_go_long_place() noexcept {
  if (long_) long_lines_->give();
  long_ = false;
}

// Each pass looks for a newline in the bytes not searched yet, and reads one more block when there
// is none. With "ab\r\ncd" in the buffer the newline is at 3: the line is "ab", and the next one
// starts at 4. A last line without a newline is given once the end was seen; a file ending in a
// newline gives no empty line after it.
std::expected<bool, int> LineReader::next(const std::function<void(std::string_view)>& take) {
  // The descriptor is closed and the buffer gone by then, so there is nothing to go on from.
  if (refused_) return std::unexpected(EFBIG);
  for (;;) {
    const char* data = buffer_.data();
    const auto* newline = scanned_ < buffer_.size()
                              ? static_cast<const char*>(std::memchr(data + scanned_, '\n', buffer_.size() - scanned_))
                              : nullptr;
    if (newline != nullptr || (ended_ && start_ < buffer_.size())) {
      const std::size_t stop = newline != nullptr ? static_cast<std::size_t>(newline - data) : buffer_.size();
      std::string_view line(data + start_, stop - start_);
      if (newline != nullptr && line.ends_with('\r')) line.remove_suffix(1);
      // The offsets move after this call, so if it throws, the same line is given again next time.
      take(line);
      start_ = scanned_ = newline != nullptr ? stop + 1 : stop;
      if (long_) shrink();
      return true;
    }
    if (ended_) return false;
    scanned_ = buffer_.size();
    // The line's "\n" has to be among its first limit_ + 1 bytes. With a limit of 10, ten bytes
    // and "\n" pass, while eleven bytes without "\n" are refused; a "\r" counts as one of them.
    if (scanned_ - start_ > limit_) {
      // Nothing more is read from this reader: what it holds goes now, not
      // when the page closes it.
      refused_ = true;
      std::vector<char>().swap(buffer_);
      let_go_long_place();
      fd_.reset();
      return std::unexpected(EFBIG);
    }
    // The line so far moves to the front. The buffer has a short line's room,
    // or at once the room of the longest line and the byte that shows it too
    // long, so that a long line moves only once. A block that large (64 MiB)
    // is mapped afresh by the allocator and unmapped when freed, and its
    // pages become resident only as the line is read into them.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    scanned_ -= start_;
    start_ = 0;
    const std::size_t had = buffer_.size();
    // `had` is at most limit_ here, so the block is at least one byte: the subtraction cannot
    // wrap, and a read of 0 does mean the end of the file.
    const std::size_t block = std::min(kLineBlock, limit_ + 1 - had);
    if (buffer_.capacity() < had + block) {
      // With full reads and a large limit, the first two blocks fit the short room (64 + 64 = 128
      // KiB), and the third asks for limit_ + 1. On an error the buffer and offsets are whole, so
      // a later call can try again.
      if (const int error = grow(std::min(had + block <= kShortLineRoom ? kShortLineRoom : limit_ + 1, limit_ + 1));
          error != 0) {
        return std::unexpected(error);
      }
    }
    buffer_.resize(had + block);
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data() + had, block);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Cuts off the block that was not filled, or its zeros would later pass for bytes of the
      // file.
      buffer_.resize(had);
      return std::unexpected(errno);
    }
    buffer_.resize(had + static_cast<std::size_t>(n));
    if (n == 0) {
      // The loop goes round once more to give what is left as the last line.
      ended_ = true;
      fd_.reset();
    }
  }
}

// The place is taken before the memory, so the window's count bounds the large buffers, and given
// back if the memory is not to be had. A reader that already has a place takes no second one.
int LineReader::grow(std::size_t room) {
  const bool takes = !long_ && room > kShortLineRoom;
  if (takes && !long_lines_->take()) return ENOBUFS;
  try {
    buffer_.reserve(room);
  } catch (const std::bad_alloc&) {
    if (takes) long_lines_->give();
    return ENOMEM;
  }
  if (takes) long_ = true;
  return 0;
}

// What follows the given line came with the last read, since earlier bytes held no newline, so it
// is under 64 KiB and fits the short room. When memory runs out, the place stays taken along with
// the large buffer.
void LineReader::shrink() {
  std::vector<char> rest;
  try {
    rest.reserve(kShortLineRoom);
    rest.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), buffer_.end());
  } catch (const std::bad_alloc&) {
    return;
  }
  buffer_.swap(rest);
  scanned_ -= start_;
  start_ = 0;
  let_go_long_place();
}

std::expected<std::shared_ptr<WindowWatches>, std::string> WindowWatches::start(Post post) {
  support::UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.is_open()) return std::unexpected("failed to watch: " + support::c_locale_error_text(errno));
  support::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.is_open()) return std::unexpected("failed to watch: " + support::c_locale_error_text(errno));
  std::shared_ptr<WindowWatches> watches(new WindowWatches(std::move(inotify), std::move(wake), std::move(post)));
  // The thread gets a plain pointer: a shared one would keep the object alive, and the destructor
  // that ends the thread would never run.
  auto thread = spawn_thread(ThreadOptions{"fs-watch", 0}, [self = watches.get()] { self->run(); });
  if (!thread) return std::unexpected("failed to watch: " + thread.error());
  watches->thread_ = std::move(*thread);
  return watches;
}

// The flag is set before the wake, so the thread finds it when poll returns. The join waits for a
// report under way.
WindowWatches::~WindowWatches() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

// The eventfd stays readable until drained, so a wake sent before the thread reaches poll is not
// lost. A write that fails because the counter is full needs no retry, as the descriptor is
// readable then.
void WindowWatches::wake() {
  const std::uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The lock is held across the system calls, so an event for a new descriptor cannot be noted
// before its entry is in the map. since_ shuts out older changes: added when seen_ is 7, the watch
// gets changes from 8 on.
std::expected<void, std::string> WindowWatches::add(FileWatch& watch, const std::vector<std::filesystem::path>& paths) {
  std::lock_guard lock(mutex_);
  watch.serial_ = ++serials_;
  watch.since_ = seen_;
  for (const auto& path : paths) {
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    if (wd < 0) return std::unexpected("failed to watch " + path.string() + ": " + support::c_locale_error_text(errno));
    // A path reached twice is reported under the name it was first reached by.
    if (watched_.try_emplace({wd, watch.serial_}, Watched{&watch, path}).second) watch.descriptors_.push_back(wd);
  }
  return {};
}

// Clearing held_ lets the thread try the queue again; if its front is for another watch that has
// not begun, the next round sets it anew.
void WindowWatches::begin(FileWatch& watch) {
  bool held;
  {
    std::lock_guard lock(mutex_);
    watch.begun_ = true;
    held = std::exchange(held_, false);
  }
  if (held) wake();
}

// The entries go first, so the thread cannot pick this watch again, and then a report under way is
// waited for. It must not be called from the watch's own callbacks, which would wait for
// themselves.
void WindowWatches::remove(const FileWatch& watch) {
  std::unique_lock lock(mutex_);
  for (const int wd : watch.descriptors_) {
    watched_.erase({wd, watch.serial_});
    // The kernel's watch goes with its last user (it may be gone already,
    // with the file it watched).
    auto left = watched_.lower_bound({wd, 0});
    // Serials start at 1, so the search from {wd, 0} lands on the descriptor's first remaining
    // watch, if there is one.
    if (left == watched_.end() || left->first.first != wd) ::inotify_rm_watch(inotify_.get(), wd);
  }
  // The watch removed may be the one that held up the queue.
  const bool held = std::exchange(held_, false);
  given_.wait(lock, [&] { return giving_ != watch.serial_; });
  lock.unlock();
  if (held) wake();
}

void WindowWatches::note(int wd, std::uint32_t mask, std::string_view name) {
  const std::optional<std::string_view> kind = watch_change_kind(mask);
  if (!kind) return;
  // Nothing for a descriptor without watches: a removed one.
  auto first = watched_.lower_bound({wd, 0});
  if (first == watched_.end() || first->first.first != wd) return;
  // Counting up here and moving repeats to the end keep the queue in order of `seen`: a(3), b(4)
  // and then a again gives b(4), a(5).
  const std::uint64_t seen = ++seen_;
  const ChangeKey key{wd, *kind, name};
  if (auto known = ungiven_.find(key); known != ungiven_.end()) {
    known->second->seen = seen;
    waiting_.splice(waiting_.end(), waiting_, known->second);
    return;
  }
  const Change& change = waiting_.emplace_back(Change{wd, key.kind, std::string(name), seen});
  // The key's name must view the string in the list node, which stays put when spliced; the
  // caller's `name` points into the read buffer.
  ungiven_.emplace(ChangeKey{wd, change.kind, change.name}, std::prev(waiting_.end()));
}

// Offers the front change to its watches in order of serial, one per pass, and drops it when none
// is left. For a change seen as 3, watch 1 with since_ 0 gets it, and watch 2 with since_ 5 ends
// its list.
void WindowWatches::give_round() {
  bool reported = false;
  std::unique_lock lock(mutex_);
  for (std::size_t given = 0; given < kRound && !stopping_ && !waiting_.empty();) {
    Change& change = waiting_.front();
    // Its next watch: serials count up with the changes seen when a watch
    // was added, so the first watch added since it was seen ends the list.
    auto to = watched_.lower_bound({change.wd, change.next_watch});
    const bool done = to == watched_.end() || to->first.first != change.wd || to->second.watch->since_ >= change.seen;
    // The change stays at the front and later ones wait behind it, so the order holds for the
    // watches that have begun too.
    if (!done && !to->second.watch->begun_) {
      held_ = true;
      break;
    }
    // From its first delivery on, a repeat must queue as a new change, or watches already served
    // would miss it. The key also views the change's name, so it has to go before the change does.
    if (change.next_watch == 0) ungiven_.erase(ChangeKey{change.wd, change.kind, change.name});
    if (done) {
      waiting_.pop_front();
      continue;
    }
    FileWatch& watch = *to->second.watch;
    change.next_watch = to->first.second + 1;
    // Copied because `remove` may erase the map entry while the lock is released; the watch itself
    // is kept by giving_, which `remove` waits on.
    std::filesystem::path changed = to->second.path;
    if (!change.name.empty()) changed /= change.name;
    const std::string_view kind = change.kind;
    giving_ = watch.serial_;
    lock.unlock();
    if (watch.admit_(changed)) {
      watch.report_(support::Json{{"kind", kind}, {"paths", support::Json::array({changed.string()})}});
      reported = true;
    }
    // A change the watch does not admit counts towards the round as well.
    ++given;
    lock.lock();
    giving_ = 0;
    given_.notify_all();
  }
  if (!reported) return;
  // The next round waits until the page's thread took this one.
  page_took_ = false;
  lock.unlock();
  post_([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->page_took();
  });
}

void WindowWatches::page_took() {
  {
    std::lock_guard lock(mutex_);
    page_took_ = true;
  }
  wake();
}

// Each pass either gives a round that is due or sleeps until the next one, a wake or an event.
// Without a round to wait for, the timeout is -1.
void WindowWatches::run() {
  alignas(inotify_event) char buffer[16 * 1024];
  auto next_round = std::chrono::steady_clock::now();
  for (;;) {
    bool reading;
    std::optional<std::chrono::steady_clock::duration> round_in;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The limit is tested before a read, so one read can pass it: 16 KiB holds at most 1024
      // events of 16 bytes or more, which makes 4095 + 1024 = 5119 changes at the most.
      reading = waiting_.size() < kWaitingLimit;
      if (page_took_ && !held_ && !waiting_.empty()) round_in = next_round - std::chrono::steady_clock::now();
    }
    if (round_in && *round_in <= std::chrono::steady_clock::duration::zero()) {
      next_round = std::chrono::steady_clock::now() + kRoundInterval;
      give_round();
      continue;
    }
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), static_cast<short>(reading ? POLLIN : 0), 0}};
    const int timeout =
        round_in ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*round_in).count()) : -1;
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count;
      // Sets the counter back to zero, however many wakes it gathered; left readable, it would end
      // every later poll at once.
      [[maybe_unused]] const ssize_t drained = ::read(wake_.get(), &count, sizeof count);
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // `len` counts the padded name: a 16-byte header with a `len` of 16 puts the next event 32
      // bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The name is padded with NULs.
      note(event->wd, event->mask, event->len > 0 ? std::string_view(event->name) : std::string_view());
    }
  }
}

// The watch comes back not begun: its changes are queued from here on, and hold up the window's
// queue until `begin`.
std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(std::shared_ptr<WindowWatches> watches,
                                                                        const std::vector<std::filesystem::path>& paths,
                                                                        Admit admit, Report report) {
  std::unique_ptr<FileWatch> watch(new FileWatch(std::move(watches), std::move(admit), std::move(report)));
  // On an error the watch goes, and the paths it added with it.
  if (auto added = watch->watches_->add(*watch, paths); !added) return std::unexpected(added.error());
  return watch;
}

FileWatch::~FileWatch() { watches_->remove(*this); }

void FileWatch::begin() { watches_->begin(*this); }

// Ids count up across all windows, so a closed resource's id does not pass to the next one opened.
// A window holding 256 is refused the next.
std::expected<ResourceId, std::string> FileResources::add(std::string_view window,
                                                          std::shared_ptr<FileResource> resource) {
  std::lock_guard lock(mutex_);
  auto owned = by_window_.find(window);
  if (owned == by_window_.end()) owned = by_window_.emplace(std::string(window), decltype(owned->second){}).first;
  if (owned->second.size() >= kPerWindowLimit) {
    return std::unexpected("too many open files in this window (at most " + std::to_string(kPerWindowLimit) + ")");
  }
  const ResourceId id = next_++;
  owned->second.emplace(id, std::move(resource));
  return id;
}

// The shared pointer keeps the resource open for a call still using it, even if it is removed
// meanwhile. Another window's id looks the same as an unknown one.
std::shared_ptr<FileResource> FileResources::find(std::string_view window, ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto owned = by_window_.find(window);
  if (owned == by_window_.end()) return nullptr;
  auto found = owned->second.find(id);
  return found == owned->second.end() ? nullptr : found->second;
}

bool FileResources::remove(std::string_view window, ResourceId id) {
  std::shared_ptr<FileResource> removed;
  {
    std::lock_guard lock(mutex_);
    auto owned = by_window_.find(window);
    if (owned == by_window_.end()) return false;
    auto found = owned->second.find(id);
    if (found == owned->second.end()) return false;
    removed = std::move(found->second);
    owned->second.erase(found);
  }
  // Closed (a watch's thread joined) outside the lock.
  return true;
}

// The map's weak pointer leaves ownership with the resources, so the shared object ends with its
// last user and the next call makes a new one. A failure is not stored, so the next call tries
// again.
template <class T, class Make>
std::expected<std::shared_ptr<T>, std::string> FileResources::shared_of(PerWindow<T>& by_window,
                                                                        std::string_view window, Make make) {
  auto known = by_window.find(window);
  if (known == by_window.end()) known = by_window.emplace(std::string(window), std::weak_ptr<T>()).first;
  if (auto shared = known->second.lock()) return shared;
  std::expected<std::shared_ptr<T>, std::string> made = make();
  if (made) known->second = *made;
  return made;
}

std::expected<std::shared_ptr<WindowWatches>, std::string> FileResources::watches(std::string_view window,
                                                                                  WindowWatches::Post post) {
  // Held while an instance starts, so two calls for one window cannot each start their own. `post`
  // goes unused when there is one already.
  std::lock_guard lock(mutex_);
  return shared_of(watches_, window, [&] { return WindowWatches::start(std::move(post)); });
}

std::shared_ptr<LongLines> FileResources::long_lines(std::string_view window) {
  std::lock_guard lock(mutex_);
  // Taking the value unchecked is sound here, as this maker gives no error.
  return *shared_of(long_lines_, window, [] { return std::make_shared<LongLines>(kLongLinesPerWindow); });
}

void FileResources::close_window(std::string_view window) {
  // Declared outside the locked block, so that the resources are destroyed after the lock is
  // released; closing a watch can wait for a report.
  std::map<ResourceId, std::shared_ptr<FileResource>> closed;
  {
    std::lock_guard lock(mutex_);
    if (auto known = watches_.find(window); known != watches_.end()) watches_.erase(known);
    if (auto known = long_lines_.find(window); known != long_lines_.end()) long_lines_.erase(known);
    auto owned = by_window_.find(window);
    if (owned == by_window_.end()) return;
    closed = std::move(owned->second);
    by_window_.erase(owned);
  }
}

// The shared entries may stay, since their weak pointers do not keep anything open.
void FileResources::close_all() {
  decltype(by_window_) closed;
  {
    std::lock_guard lock(mutex_);
    closed.swap(by_window_);
  }
}

}  // namespace fw
