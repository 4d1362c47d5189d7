#pragma once
// What the file service keeps open between calls: file handles, incremental
// line readers and watches. Each belongs to the window whose page opened it,
// is reached by its id from that window only, and is closed when the window
// goes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/thread.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace fw {

using ResourceId = std::uint32_t;

class FileResource {
 public:
  virtual ~FileResource() = default;
};

// An open file; calls on one handle run one after the other.
class OpenFile : public FileResource {
 public:
  explicit OpenFile(support::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const noexcept { return fd_.get(); }
  std::mutex& mutex() noexcept { return mutex_; }

 private:
  support::UniqueFd fd_;
  std::mutex mutex_;
};

// Reads a text file one line at a time, holding at most one read block and
// the line being gathered. Lines end at "\n" (a "\r" before it is dropped);
// invalid UTF-8 is replaced.
class LineReader : public FileResource {
 public:
  explicit LineReader(support::UniqueFd fd) : fd_(std::move(fd)) {}
  // The next line; nothing at the end of the file; or errno.
  std::expected<std::optional<std::string>, int> next();
  std::mutex& mutex() noexcept { return mutex_; }

 private:
  support::UniqueFd fd_;
  std::mutex mutex_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// An inotify watch on a set of paths. Once begun, each change is handed to
// `report` as a record {"kind", "paths"} from the watch's own thread, unless
// `admit` refuses the changed path.
class FileWatch : public FileResource {
 public:
  using Report = std::function<void(const support::Json&)>;
  using Admit = std::function<bool(const std::filesystem::path&)>;
  static std::expected<std::unique_ptr<FileWatch>, std::string> start(const std::vector<std::filesystem::path>& paths,
                                                                      Admit admit, Report report);
  ~FileWatch() override;
  // Starts reporting, with the changes since `start` first. The error says
  // why the watch's thread could not be started.
  std::expected<void, std::string> begin();

 private:
  FileWatch(support::UniqueFd inotify, support::UniqueFd stop, std::map<int, std::filesystem::path> watched,
            Admit admit, Report report);
  void run();

  support::UniqueFd inotify_;
  support::UniqueFd stop_;
  std::map<int, std::filesystem::path> watched_;
  Admit admit_;
  Report report_;
  ThreadHandle thread_;
};

class FileResources {
 public:
  // At most this many resources per window: a page that keeps opening files
  // and never closes them would otherwise use up the process's descriptors.
  static constexpr std::size_t kPerWindowLimit = 256;

  std::expected<ResourceId, std::string> add(std::string_view window, std::shared_ptr<FileResource> resource);
  // The resource of `window` with that id and type; nothing otherwise.
  template <class T>
  std::shared_ptr<T> get(std::string_view window, ResourceId id) const {
    return std::dynamic_pointer_cast<T>(find(window, id));
  }
  bool remove(std::string_view window, ResourceId id);
  void close_window(std::string_view window);
  void close_all();

 private:
  std::shared_ptr<FileResource> find(std::string_view window, ResourceId id) const;

  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<std::string, std::map<ResourceId, std::shared_ptr<FileResource>>, std::less<>> by_window_;
};

}  // namespace fw
