#pragma once
// What the file service keeps open between calls: file handles, incremental
// line readers and watches. Each belongs to the window whose page opened it,
// is reached by its id from that window only, and is closed when the window
// goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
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

// An open file. The page's calls on one handle run one after the other, in
// the order it made them (the file service's rows run in order of their
// resource).
class OpenFile : public FileResource {
 public:
  explicit OpenFile(support::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const noexcept { return fd_.get(); }

 private:
  support::UniqueFd fd_;
};

// How many long lines the line readers of one window may gather at once; a
// place is taken while a reader's line outgrows a short line's room.
class LongLines {
 public:
  explicit LongLines(std::size_t places) : free_(places) {}
  bool take() noexcept;
  void give() noexcept;

 private:
  std::atomic<std::size_t> free_;
};

// Reads a file one line at a time, holding at most one read block and the
// line being gathered, which is never longer than `limit` bytes. Lines end at
// "\n" (a "\r" before it is dropped); each byte is searched once. Once it
// has given a line a reader holds at most a short line's room: a longer
// line's room, and its place among the window's long lines, go with the line,
// and everything goes with a line refused as too long. One call at a time:
// the page's calls on one reader run in the order it made them.
class LineReader : public FileResource {
 public:
  static constexpr std::size_t kShortLineRoom = 128 * 1024;

  LineReader(support::UniqueFd fd, std::size_t limit, std::shared_ptr<LongLines> long_lines)
      : fd_(std::move(fd)), limit_(limit), long_lines_(std::move(long_lines)) {}
  ~LineReader() override;
  // Hands the next line's bytes to `take`, valid during that call only, and
  // answers true; false at the end of the file; or errno: EFBIG for a line
  // longer than the limit (and for every call after it), ENOBUFS when the
  // line outgrows a short line's room while the window's long lines have no
  // free place, ENOMEM when memory runs out. After an error other than
  // EFBIG, or when `take` throws, the reader keeps what it has read and a
  // later call goes on from there.
  std::expected<bool, int> next(const std::function<void(std::string_view)>& take);
  // The bytes the reader keeps room for.
  std::size_t held() const noexcept { return buffer_.capacity(); }

 private:
  // 0 once the buffer has room for `room` bytes, else ENOBUFS or ENOMEM.
  int grow(std::size_t room);
  // Back to a short line's room once a long line was given; if memory runs
  // out the room stays until the next line.
  void shrink();
  void let_go_long_place() noexcept;

  support::UniqueFd fd_;
  std::size_t limit_;
  std::shared_ptr<LongLines> long_lines_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;    // where the next line starts
  std::size_t scanned_ = 0;  // the bytes from start_ up to here hold no "\n"
  bool ended_ = false;
  bool refused_ = false;
  bool long_ = false;  // holds a place among the window's long lines
};

class FileWatch;

// The inotify instance and thread that serve the watches of one window: an
// instance per watch would let a page use up the user's instances. Changes
// wait in one queue for the window; a change seen again (same watched path,
// kind and name) before any watch was given it moves to the queue's end
// instead of waiting twice, so that a watch gets the last of them. The
// thread gives them to the watches in rounds of at most `kRound` reports, a
// round at most every `kRoundInterval` and only once the page's thread took
// the last one: a busy folder can neither flood the page nor fill a queue.
class WindowWatches : public std::enable_shared_from_this<WindowWatches> {
 public:
  // Runs a job on the thread that sends the page its events; false once
  // that thread has ended.
  using Post = std::function<bool(std::move_only_function<void()>)>;

  static std::expected<std::shared_ptr<WindowWatches>, std::string> start(Post post);
  WindowWatches(const WindowWatches&) = delete;
  WindowWatches& operator=(const WindowWatches&) = delete;
  ~WindowWatches();

 private:
  friend class FileWatch;
  static constexpr std::size_t kRound = 128;
  static constexpr std::chrono::milliseconds kRoundInterval{50};
  // Past this many waiting changes the instance is not read until some were
  // given out; the system keeps what comes meanwhile, up to its own limit.
  static constexpr std::size_t kWaitingLimit = 4096;

  WindowWatches(support::UniqueFd inotify, support::UniqueFd wake, Post post)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), post_(std::move(post)) {}
  // Watches `paths` for `watch`; on an error the paths added stay until
  // `remove`.
  std::expected<void, std::string> add(FileWatch& watch, const std::vector<std::filesystem::path>& paths);
  void begin(FileWatch& watch);
  // Once it returned, the watch is given nothing more.
  void remove(const FileWatch& watch);
  void run();
  // Under the mutex.
  void note(int wd, std::uint32_t mask, std::string_view name);
  void give_round();
  void page_took();
  void wake();

  struct Watched {
    FileWatch* watch;
    std::filesystem::path path;
  };
  struct Change {
    int wd;
    std::string_view kind;  // a literal
    std::string name;
    // When it was seen last: the watches added since do not get it.
    std::uint64_t seen;
    // The serial of the next watch to get it; 0 while none got it.
    std::uint64_t next_watch = 0;
  };
  struct ChangeKey {
    int wd;
    std::string_view kind;
    std::string_view name;
    auto operator<=>(const ChangeKey&) const = default;
  };

  support::UniqueFd inotify_;
  support::UniqueFd wake_;
  Post post_;
  // Guards what follows.
  std::mutex mutex_;
  std::condition_variable given_;
  bool stopping_ = false;
  // By watch descriptor and watch serial, which counts up as watches are
  // added; the instance gives one path the same descriptor for every watch
  // of it.
  std::map<std::pair<int, std::uint64_t>, Watched> watched_;
  std::uint64_t serials_ = 0;
  std::uint64_t seen_ = 0;
  std::list<Change> waiting_;
  // The waiting changes that no watch got yet.
  std::map<ChangeKey, std::list<Change>::iterator> ungiven_;
  // The serial of the watch being given a change, outside the lock; 0 none.
  std::uint64_t giving_ = 0;
  // The first waiting change is for a watch that has not begun.
  bool held_ = false;
  // The page's thread took the last round.
  bool page_took_ = true;
  ThreadHandle thread_;
};

// An inotify watch on a set of paths, served by its window's instance. Once
// begun, each change is handed to `report` as a record {"kind", "paths"} from
// that instance's thread, unless `admit` refuses the changed path.
class FileWatch : public FileResource {
 public:
  using Report = std::function<void(const support::Json&)>;
  using Admit = std::function<bool(const std::filesystem::path&)>;
  static std::expected<std::unique_ptr<FileWatch>, std::string> start(std::shared_ptr<WindowWatches> watches,
                                                                      const std::vector<std::filesystem::path>& paths,
                                                                      Admit admit, Report report);
  ~FileWatch() override;
  // Starts reporting, with the changes since `start` first.
  void begin();

 private:
  friend class WindowWatches;
  FileWatch(std::shared_ptr<WindowWatches> watches, Admit admit, Report report)
      : watches_(std::move(watches)), admit_(std::move(admit)), report_(std::move(report)) {}

  std::shared_ptr<WindowWatches> watches_;
  Admit admit_;
  Report report_;
  // Under the instance's mutex.
  std::uint64_t serial_ = 0;
  std::uint64_t since_ = 0;  // the changes seen when it was added
  std::vector<int> descriptors_;
  bool begun_ = false;
};

class FileResources {
 public:
  // At most this many resources per window: a page that keeps opening files
  // and never closes them would otherwise use up the process's descriptors.
  static constexpr std::size_t kPerWindowLimit = 256;
  // At most this many lines longer than a short line's room are gathered at
  // once in a window: its readers hold at most that many lines at the limit
  // besides a short line's room each, however many there are.
  static constexpr std::size_t kLongLinesPerWindow = 4;

  std::expected<ResourceId, std::string> add(std::string_view window, std::shared_ptr<FileResource> resource);
  // The resource of `window` with that id and type; nothing otherwise.
  template <class T>
  std::shared_ptr<T> get(std::string_view window, ResourceId id) const {
    return std::dynamic_pointer_cast<T>(find(window, id));
  }
  bool remove(std::string_view window, ResourceId id);
  void close_window(std::string_view window);
  void close_all();
  // The inotify instance of `window`'s watches: the one they share while any
  // is open, else a new one.
  std::expected<std::shared_ptr<WindowWatches>, std::string> watches(std::string_view window, WindowWatches::Post post);
  // The long lines of `window`'s line readers: the count they share while
  // any is open, else a new one.
  std::shared_ptr<LongLines> long_lines(std::string_view window);

 private:
  template <class T>
  using PerWindow = std::map<std::string, std::weak_ptr<T>, std::less<>>;

  std::shared_ptr<FileResource> find(std::string_view window, ResourceId id) const;
  // What `window`'s resources of one kind share: the one held while any of
  // them is open, else the one `make` makes. Under the mutex.
  template <class T, class Make>
  static std::expected<std::shared_ptr<T>, std::string> shared_of(PerWindow<T>& by_window, std::string_view window,
                                                                  Make make);

  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<std::string, std::map<ResourceId, std::shared_ptr<FileResource>>, std::less<>> by_window_;
  PerWindow<WindowWatches> watches_;
  PerWindow<LongLines> long_lines_;
};

}  // namespace fw
