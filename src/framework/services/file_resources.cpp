#include "framework/services/file_resources.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/unicode.hpp"

namespace fw {
namespace {

constexpr std::size_t kLineBlock = 64 * 1024;
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string_view watch_change_kind(std::uint32_t mask) {
  if ((mask & IN_CREATE) != 0) return "create";
  if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) return "remove";
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) return "rename";
  if ((mask & IN_ATTRIB) != 0) return "attrib";
  return "modify";
}

}  // namespace

std::expected<std::optional<std::string>, int> LineReader::next() {
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos || (ended_ && start_ < buffer_.size())) {
      const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
      std::string_view line(buffer_.data() + start_, stop - start_);
      if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
      std::string out = support::repair_utf8(line);
      start_ = end == std::string::npos ? buffer_.size() : end + 1;
      return std::optional<std::string>(std::move(out));
    }
    if (ended_) return std::optional<std::string>();
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kLineBlock);
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer_.data() + had, kLineBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      buffer_.resize(had);
      return std::unexpected(errno);
    }
    buffer_.resize(had + static_cast<std::size_t>(n));
    if (n == 0) {
      ended_ = true;
      fd_.reset();
    }
  }
}

std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(const std::vector<std::filesystem::path>& paths,
                                                                        Admit admit, Report report) {
  support::UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.is_open()) return std::unexpected("failed to watch: " + support::c_locale_error_text(errno));
  support::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.is_open()) return std::unexpected("failed to watch: " + support::c_locale_error_text(errno));
  std::map<int, std::filesystem::path> watched;
  for (const auto& path : paths) {
    const int wd = ::inotify_add_watch(inotify.get(), path.c_str(), kWatchMask | IN_DONT_FOLLOW);
    if (wd < 0) return std::unexpected("failed to watch " + path.string() + ": " + support::c_locale_error_text(errno));
    watched.emplace(wd, path);
  }
  return std::unique_ptr<FileWatch>(
      new FileWatch(std::move(inotify), std::move(stop), std::move(watched), std::move(admit), std::move(report)));
}

FileWatch::FileWatch(support::UniqueFd inotify, support::UniqueFd stop, std::map<int, std::filesystem::path> watched,
                     Admit admit, Report report)
    : inotify_(std::move(inotify)),
      stop_(std::move(stop)),
      watched_(std::move(watched)),
      admit_(std::move(admit)),
      report_(std::move(report)) {}

std::expected<void, std::string> FileWatch::begin() {
  auto started = spawn_thread(ThreadOptions{"fs-watch", 0}, [this] { run(); });
  if (!started) return std::unexpected(std::move(started.error()));
  thread_ = std::move(*started);
  return {};
}

FileWatch::~FileWatch() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void FileWatch::run() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      auto folder = watched_.find(event->wd);
      if (folder == watched_.end()) continue;
      std::filesystem::path changed = folder->second;
      if (event->len > 0) changed /= std::string(event->name);
      if (!admit_(changed)) continue;
      report_(
          support::Json{{"kind", watch_change_kind(event->mask)}, {"paths", support::Json::array({changed.string()})}});
    }
  }
}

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

void FileResources::close_window(std::string_view window) {
  std::map<ResourceId, std::shared_ptr<FileResource>> closed;
  {
    std::lock_guard lock(mutex_);
    auto owned = by_window_.find(window);
    if (owned == by_window_.end()) return;
    closed = std::move(owned->second);
    by_window_.erase(owned);
  }
}

void FileResources::close_all() {
  decltype(by_window_) closed;
  {
    std::lock_guard lock(mutex_);
    closed.swap(by_window_);
  }
}

}  // namespace fw
