#include "framework/services/fs_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app_permissions.hpp"
#include "common/reply_capture.hpp"
#include "common/thread_limit.hpp"
#include "framework/core/permission_data.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/file_ops.hpp"
#include "headless_app.hpp"
#include "support/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using fw::Json;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

Json bytes_json(std::string_view text) {
  Json list = Json::array();
  for (unsigned char c : text) list.push_back(c);
  return list;
}

// How many of this process's descriptors are open on `path`.
int descriptors_on(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

// How many inotify instances this process holds.
int inotify_instances() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == "anon_inode:inotify") ++count;
  }
  return count;
}

// Rewrites a few files of a folder, a round each millisecond, until it is
// stopped or its time is up; then it removes the first of them.
class BusyFolder {
 public:
  static constexpr int kFiles = 4;
  BusyFolder(fs::path folder, std::chrono::seconds limit)
      : folder_(std::move(folder)), writer_([this, limit] { write(limit); }) {}
  ~BusyFolder() { stop(); }
  BusyFolder(const BusyFolder&) = delete;
  BusyFolder& operator=(const BusyFolder&) = delete;

  fs::path file(int i) const { return folder_ / ("busy-" + std::to_string(i) + ".json"); }
  // Still writing: neither stopped nor out of time.
  bool busy() const { return !ended_; }
  void stop() {
    stopping_ = true;
    if (writer_.joinable()) writer_.join();
  }

 private:
  void write(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int round = 0; !stopping_ && std::chrono::steady_clock::now() < end; ++round) {
      for (int i = 0; i < kFiles; ++i) write_all_text(file(i), std::to_string(round));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ended_ = true;
    fs::remove(file(0));
  }

  fs::path folder_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread writer_;  // last: it starts once the rest is made
};

// Holds the application's main thread in a job until it goes.
class MainThreadHold {
 public:
  explicit MainThreadHold(fw::App& app)
      : held_(app.post([released = released_.get_future()]() mutable { released.wait(); })) {}
  ~MainThreadHold() { released_.set_value(); }
  bool held() const { return held_; }

 private:
  std::promise<void> released_;
  bool held_;
};

// The program's permission tables, both windows, the core services, the file
// service and a temporary home with the data folder, Downloads and Documents in it.
class FsServiceTest : public ::testing::Test {
 protected:
  FsServiceTest() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    data_ = home_.data_dir("com.orlenta.test");
    downloads_ = home_.path() / "Downloads";
    for (const fs::path& folder : {data_ / "sub", downloads_, home_.path() / "Documents"})
      fs::create_directories(folder);
    write_all_text(data_ / "orders.json", "[1,2]");
    write_all_text(data_ / "sub/deep.json", "{}");
    write_all_text(home_.path() / "secret.txt", "secret");

    auto context = testing_support::test_context({testing_support::hidden_main(), display_window()});
    auto tables = fw::permission_data::build(app_permissions::kTables);
    if (!tables) throw std::runtime_error(tables.error());
    context.permissions = std::move(*tables);
    fw::Builder builder;
    fw::add_core_services(builder);
    builder.service(std::make_unique<fw::FsService>());
    app_.emplace(std::move(builder), std::move(context));
    app_->backend().set_page_event_sink(
        [this](std::string_view label, std::string_view event, std::string_view payload) {
          std::lock_guard lock(events_mutex_);
          events_.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
          event_arrived_.notify_all();
        });
  }

  ~FsServiceTest() override {
    app_.reset();
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  static fw::WindowConfig display_window() {
    fw::WindowConfig display = testing_support::hidden_main();
    display.label = "customer-display";
    return display;
  }

  fw::Reply call(std::string_view command, Json args, std::string window = "main") {
    return app_->call(std::move(window), "plugin:fs|" + std::string(command), std::move(args));
  }
  // The value of a call that must succeed.
  Json ok(std::string_view command, Json args, std::string window = "main") {
    fw::Reply reply = call(command, args, window);
    EXPECT_TRUE(reply.ok) << command << " " << args.dump() << ": " << reply.json;
    return reply.ok ? Json::parse(testing_support::value_json(reply)) : Json();
  }
  // The error text of a call that must fail.
  std::string error(std::string_view command, Json args, std::string window = "main") {
    fw::Reply reply = call(command, args, window);
    EXPECT_FALSE(reply.ok) << command << " " << args.dump() << ": " << reply.json;
    return reply.ok ? std::string() : Json::parse(reply.json).get<std::string>();
  }
  // The page's "resources|close" of `rid`.
  fw::Reply close(const Json& rid, std::string window = "main") {
    return app_->call(std::move(window), "plugin:resources|close", Json{{"rid", rid}});
  }
  // Sends the calls (full command names and arguments) of the main window
  // one after the other without waiting, as a busy page does, and gives
  // their replies in the order of the calls.
  std::vector<fw::Reply> send_all(const std::vector<std::pair<std::string, Json>>& calls) {
    struct Replies {
      std::mutex mutex;
      std::condition_variable arrived;
      std::vector<std::optional<fw::Reply>> by_call;
      std::size_t count = 0;
    };
    auto replies = std::make_shared<Replies>();
    replies->by_call.resize(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      app_->send("main", calls[i].first, calls[i].second,
                 fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([replies, i](fw::Reply reply) {
                   std::lock_guard lock(replies->mutex);
                   replies->by_call[i] = std::move(reply);
                   ++replies->count;
                   replies->arrived.notify_all();
                 })));
    }
    std::unique_lock lock(replies->mutex);
    replies->arrived.wait(lock, [&] { return replies->count == calls.size(); });
    std::vector<fw::Reply> out;
    for (auto& reply : replies->by_call) out.push_back(std::move(*reply));
    return out;
  }
  static std::string refusal(const fs::path& path) {
    return "path not allowed on the configured scope: " + path.string();
  }

  bool wait_for_event(std::string_view part) {
    std::unique_lock lock(events_mutex_);
    return event_arrived_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::ranges::any_of(events_, [&](const std::string& e) { return e.find(part) != std::string::npos; });
    });
  }
  // Waits up to `limit` for `done`, asked with the events' lock held.
  template <class Done>
  bool wait_for_events(Done done, std::chrono::seconds limit) {
    std::unique_lock lock(events_mutex_);
    return event_arrived_.wait_for(lock, limit, done);
  }
  std::size_t event_count() {
    std::lock_guard lock(events_mutex_);
    return events_.size();
  }

  std::vector<std::pair<std::string, std::string>> saved_;
  testing_support::TempHome home_;
  fs::path data_;
  fs::path downloads_;
  std::optional<testing_support::HeadlessApp> app_;
  std::mutex events_mutex_;
  std::condition_variable event_arrived_;
  std::vector<std::string> events_;
};

TEST_F(FsServiceTest, ReadsOnlyWhatTheScopeAdmitsAfterResolvingDotsAndLinks) {
  const fs::path& home = home_.path();
  write_all_text(downloads_ / "report.csv", "a,b");
  write_all_text(home / "Documents/note.txt", "note");
  write_all_text(data_ / ".hidden", "h");
  fs::create_directory_symlink(home, data_ / "home-link");
  fs::create_symlink(home / "secret.txt", data_ / "secret-link");
  fs::create_symlink(data_ / "orders.json", downloads_ / "orders-link");
  struct Case {
    fs::path path;
    bool admitted;
  };
  const Case cases[] = {
      {data_ / "orders.json", true},
      {downloads_ / "report.csv", true},
      {home / "Documents/note.txt", true},
      {downloads_ / "orders-link", true},  // a link to a file inside the scope
      {data_ / "sub/../orders.json", true},
      {home / "secret.txt", false},
      {data_ / "../../../secret.txt", false},
      {data_ / "home-link/secret.txt", false},
      {data_ / "secret-link", false},
      {data_ / "sub/deep.json", false},  // "$APPDATA/*" does not reach into folders
      {data_ / ".hidden", false},
      {fs::path("/etc/passwd"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    for (std::string window : {"main", "customer-display"}) {
      fw::Reply reply = call("read_text_file", Json{{"path", c.path.string()}}, window);
      EXPECT_EQ(reply.ok, c.admitted) << reply.json;
      if (!c.admitted) {
        EXPECT_EQ(Json::parse(reply.json), refusal(c.path));
      }
    }
  }
  EXPECT_EQ(ok("read_text_file", Json{{"path", "orders.json"}, {"baseDir", "appdata"}}), "[1,2]");
  EXPECT_EQ(error("read_text_file", Json{{"path", "../../../secret.txt"}, {"baseDir", "appdata"}}),
            refusal(data_ / "../../../secret.txt"));
  EXPECT_EQ(error("read_file", Json{{"path", "orders.json"}}),
            "path must be absolute or name a base folder: orders.json");
  // Every path command checks the scope, the writing ones before anything is made.
  const std::string out = (home / "made.txt").string();
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"write_text_file", {{"path", out}, {"data", "x"}}},
           {"write_file", {{"path", out}, {"data", bytes_json("x")}}},
           {"create", {{"path", out}}},
           {"open", {{"path", out}, {"write", true}, {"create", true}}},
           {"mkdir", {{"path", out}}},
           {"truncate", {{"path", out}}},
           {"exists", {{"path", out}}},
           {"stat", {{"path", out}}},
           {"lstat", {{"path", out}}},
           {"remove", {{"path", out}}},
           {"read_dir", {{"path", home.string()}}},
           {"read_text_file_lines", {{"path", out}}},
           {"watch", {{"paths", {home.string()}}}},
       }) {
    fw::Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_NE(reply.json.find("path not allowed on the configured scope"), std::string::npos) << command << reply.json;
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(FsServiceTest, WholeFilesAreWrittenThroughATemporaryFileAndReadBack) {
  const std::string path = (data_ / "settings.json").string();
  EXPECT_EQ(ok("write_text_file", Json{{"path", path}, {"data", "{\"a\":1}"}}), nullptr);
  EXPECT_EQ(ok("read_text_file", Json{{"path", path}}), "{\"a\":1}");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(ok("write_file", Json{{"path", path}, {"data", bytes_json("ab\xff")}}), nullptr);
  EXPECT_EQ(ok("read_file", Json{{"path", path}}), Json::array({'a', 'b', 0xff}));
  // Invalid UTF-8 is replaced; the file's mode is kept across the replacement.
  EXPECT_EQ(ok("read_text_file", Json{{"path", path}}), "ab\xEF\xBF\xBD");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ok("write_text_file", Json{{"path", path}, {"data", "cd"}, {"append", true}}), nullptr);
  EXPECT_EQ(read_all(path),
            "ab\xff"
            "cd");
  EXPECT_NE(error("write_text_file", Json{{"path", path}, {"data", "x"}, {"createNew", true}}).find("File exists"),
            std::string::npos);
  EXPECT_NE(error("write_text_file", Json{{"path", (data_ / "absent.txt").string()}, {"data", "x"}, {"create", false}})
                .find("No such file or directory"),
            std::string::npos);
  // No temporary file is left beside the written ones.
  for (const auto& entry : fs::directory_iterator(data_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // A write through a link that points out of the scope is refused and changes nothing there.
  fs::create_symlink(home_.path() / "secret.txt", data_ / "out-link");
  EXPECT_EQ(error("write_text_file", Json{{"path", (data_ / "out-link").string()}, {"data", "x"}}),
            refusal(data_ / "out-link"));
  EXPECT_EQ(read_all(home_.path() / "secret.txt"), "secret");
}

TEST_F(FsServiceTest, HandlesReadWriteSeekStatAndTruncateAndBelongToTheirWindow) {
  const std::string path = (downloads_ / "journal.bin").string();
  const Json rid = ok("create", Json{{"path", path}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("write", Json{{"rid", rid}, {"data", bytes_json("hello world")}}), 11);
  EXPECT_EQ(ok("seek", Json{{"rid", rid}, {"offset", 6}, {"whence", "start"}}), 6);
  EXPECT_EQ(ok("read", Json{{"rid", rid}, {"len", 100}}), bytes_json("world"));
  EXPECT_EQ(ok("read", Json{{"rid", rid}, {"len", 100}}), Json::array());
  EXPECT_EQ(ok("seek", Json{{"rid", rid}, {"offset", -5}, {"whence", "end"}}), 6);
  EXPECT_EQ(ok("seek", Json{{"rid", rid}, {"offset", -1}, {"whence", "current"}}), 5);
  EXPECT_EQ(ok("fstat", Json{{"rid", rid}})["size"], 11);
  EXPECT_EQ(ok("ftruncate", Json{{"rid", rid}, {"len", 5}}), nullptr);
  EXPECT_EQ(read_all(path), "hello");
  EXPECT_EQ(error("seek", Json{{"rid", rid}, {"offset", 0}, {"whence", "middle"}}),
            "whence must be \"start\", \"current\" or \"end\": middle");

  // A handle opened for reading only cannot write.
  const Json reading = ok("open", Json{{"path", path}});
  EXPECT_EQ(ok("read", Json{{"rid", reading}, {"len", 2}}), bytes_json("he"));
  EXPECT_EQ(error("write", Json{{"rid", reading}, {"data", bytes_json("x")}}), "failed to write: Bad file descriptor");
  EXPECT_EQ(error("open", Json{{"path", (downloads_ / "none").string()}}).find("failed to open file"), 0u);

  // The other window does not see this window's handles; its own go with it.
  EXPECT_EQ(error("read", Json{{"rid", rid}, {"len", 1}}, "customer-display"),
            "no open file with the id " + rid.dump());
  const Json display_rid = ok("open", Json{{"path", path}}, "customer-display");
  auto display = app_->window("customer-display");
  ASSERT_TRUE(app_->app().post([display] { display->request_close(); }));
  // The close ran before this call, which the loop handles after it.
  EXPECT_EQ(error("read", Json{{"rid", display_rid}, {"len", 1}}, "customer-display"),
            "no open file with the id " + display_rid.dump());
  EXPECT_EQ(ok("read", Json{{"rid", rid}, {"len", 1}}), Json::array());
}

// A read answers what the file still gives, up to what was asked, and what
// it hands on holds about that much, however much was asked.
TEST_F(FsServiceTest, AHandleReadHoldsWhatItReadNotWhatItAskedFor) {
  constexpr std::size_t kSize = 100 * 1024;
  constexpr std::uint32_t kEightMiB = 8 * 1024 * 1024;
  std::string content(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) content[i] = static_cast<char>(i % 251);
  const fs::path path = data_ / "small.bin";
  write_all_text(path, content);
  struct Case {
    std::size_t at;
    std::uint32_t len;
    std::size_t answered;
  };
  const Case cases[] = {
      {0, kEightMiB, kSize},
      {kSize - 1, kEightMiB, 1},
      {kSize, kEightMiB, 0},
      {2 * kSize, kEightMiB, 0},  // past the end
      {10, 5, 5},
      {0, std::numeric_limits<std::uint32_t>::max(), kSize},
  };
  const Json rid = ok("open", Json{{"path", path.string()}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " " + std::to_string(c.len));
    ok("seek", Json{{"rid", rid}, {"offset", c.at}, {"whence", "start"}});
    fw::Reply reply = call("read", Json{{"rid", rid}, {"len", c.len}});
    ASSERT_TRUE(reply.ok && reply.bytes) << reply.json;
    EXPECT_EQ(std::string(reply.bytes->begin(), reply.bytes->end()), content.substr(std::min(c.at, kSize), c.answered));
    EXPECT_LE(reply.bytes->capacity(), 2 * c.answered + 64 * 1024);
  }
  const Json folder = ok("open", Json{{"path", (data_ / "sub").string()}});
  EXPECT_EQ(error("read", Json{{"rid", folder}, {"len", kEightMiB}}), "failed to read: Is a directory");
}

// Where the size is unknown or wrong (a socket, a file of /proc, which
// reports none) a read takes what comes until the end or `max`, and holds
// about that much.
TEST(ReadSome, ASourceWithoutATrueSizeIsReadUpToMaxInABufferOfWhatCame) {
  constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
  auto held_as_read = [](const std::vector<std::uint8_t>& bytes) {
    return bytes.capacity() <= 2 * bytes.size() + 64 * 1024;
  };
  struct Case {
    std::size_t sent;
    std::size_t max;
  };
  for (const Case c : {Case{3, kEightMiB}, Case{300 * 1024, kEightMiB}, Case{300 * 1024, 100 * 1024}}) {
    SCOPED_TRACE(std::to_string(c.sent) + " " + std::to_string(c.max));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread writer([end = pair[1], sent = c.sent] {
      const std::vector<char> block(4096, 'x');
      for (std::size_t at = 0; at < sent;) {
        const ssize_t n = ::send(end, block.data(), std::min(block.size(), sent - at), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(end);
    });
    auto read = fw::file_ops::read_some(pair[0], c.max);
    ::close(pair[0]);
    writer.join();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), std::min(c.sent, c.max));
    EXPECT_TRUE(held_as_read(*read)) << read->capacity();
  }

  const std::string cmdline = read_all("/proc/self/cmdline");
  ASSERT_FALSE(cmdline.empty());
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto read = fw::file_ops::read_some(fd, kEightMiB);
  ::close(fd);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), cmdline);
  EXPECT_TRUE(held_as_read(*read)) << read->capacity();
}

TEST_F(FsServiceTest, LinesOfALargeFileAreReadOneAtATime) {
  std::string text;
  // Long enough to span several read blocks of the reader.
  constexpr int kLines = 4000;
  const std::string padding(40, '.');
  for (int i = 0; i < kLines; ++i) text += padding + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
  text += "bad \xC3 end";  // a last line without an end and with a cut character
  write_all_text(data_ / "big.txt", text);
  const Json rid = ok("read_text_file_lines", Json{{"path", (data_ / "big.txt").string()}});
  int count = 0;
  for (;; ++count) {
    Json next = ok("read_text_file_lines_next", Json{{"rid", rid}});
    if (next["done"] == true) {
      EXPECT_EQ(next["line"], nullptr);
      break;
    }
    if (count < kLines) {
      ASSERT_EQ(next["line"], padding + std::to_string(count));
    } else {
      EXPECT_EQ(next["line"], "bad \xEF\xBF\xBD end");
    }
  }
  EXPECT_EQ(count, kLines + 1);
  // The reader is gone after its end.
  EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", rid}}), "no line reader with the id " + rid.dump());
}

// Texts are written as JSON straight from the bytes read: the replies are
// the compact text of the values they stand for, byte for byte.
TEST_F(FsServiceTest, TextRepliesAreTheCompactJsonOfTheirValues) {
  const std::string first = "a\"b\\c\x01\t\x7f/\xff\xC3 caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string second = "second";
  const fs::path path = data_ / "mixed.txt";
  write_all_text(path, first + "\r\n" + second);
  auto text_of = [](const std::string& bytes) { return Json(support::repair_utf8(bytes)); };
  EXPECT_EQ(call("read_text_file", Json{{"path", path.string()}}).json,
            fw::dump_compact(text_of(first + "\r\n" + second)));
  const Json rid = ok("read_text_file_lines", Json{{"path", path.string()}});
  for (const std::string& line : {first, second}) {
    EXPECT_EQ(call("read_text_file_lines_next", Json{{"rid", rid}}).json,
              fw::dump_compact(Json{{"line", text_of(line)}, {"done", false}}));
  }
  EXPECT_EQ(call("read_text_file_lines_next", Json{{"rid", rid}}).json,
            fw::dump_compact(Json{{"line", nullptr}, {"done", true}}));
}

// A sparse file stands for a large one: whole-file reads and lines stop at
// the limit with an error instead of taking the file in.
TEST_F(FsServiceTest, WholeFileReadsAndLinesStopAtTheLimit) {
  const fs::path huge = data_ / "huge.bin";
  write_all_text(huge, "");
  fs::resize_file(huge, std::uintmax_t{100} << 30);
  const std::string too_large = "failed to read file " + huge.string() + ": File too large (more than 64 MiB)";
  EXPECT_EQ(error("read_file", Json{{"path", huge.string()}}), too_large);
  EXPECT_EQ(error("read_text_file", Json{{"path", huge.string()}}), too_large);
  // Its zeros are one line without an end: refused at the limit, and again after.
  const Json rid = ok("read_text_file_lines", Json{{"path", huge.string()}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", rid}}),
              "failed to read a line: Line too long (more than 64 MiB)");
  }

  // Up to the limit a file is read whole; one byte more is refused.
  const fs::path edge = data_ / "edge.bin";
  write_all_text(edge, "");
  fs::resize_file(edge, fw::file_ops::kWholeReadLimit);
  fw::Reply whole = call("read_file", Json{{"path", edge.string()}});
  ASSERT_TRUE(whole.ok && whole.bytes) << whole.json;
  EXPECT_EQ(whole.bytes->size(), fw::file_ops::kWholeReadLimit);
  fs::resize_file(edge, fw::file_ops::kWholeReadLimit + 1);
  EXPECT_EQ(error("read_file", Json{{"path", edge.string()}}),
            "failed to read file " + edge.string() + ": File too large (more than 64 MiB)");
}

// What reports no size (a device, a socket) is read up to the limit and one
// byte more, never further.
TEST(WholeFileRead, ASourceWithoutASizeIsReadUpToTheLimitOnly) {
  for (const std::size_t sent : {fw::file_ops::kWholeReadLimit, fw::file_ops::kWholeReadLimit + (1 << 20)}) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::thread writer([end = pair[1], sent] {
      const std::vector<char> block(1 << 16, 'x');
      for (std::size_t at = 0; at < sent;) {
        const ssize_t n = ::send(end, block.data(), std::min(block.size(), sent - at), MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(end);
    });
    auto read = fw::file_ops::read_to_end(pair[0]);
    ::close(pair[0]);
    writer.join();
    if (sent == fw::file_ops::kWholeReadLimit) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->size(), sent);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), EFBIG);
    }
  }
}

TEST(LineReader, GivesLinesUpToItsLimitAndRefusesALongerOneForGood) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // before the end or the refusal
    bool refused;
  };
  // A limit of 8 bytes, so that lines also span several reads.
  const Case cases[] = {
      {"12345678\nabc", {"12345678", "abc"}, false},
      {"1234567\r\n\n", {"1234567", ""}, false},
      {"ab\n123456789\nc\n", {"ab"}, true},
      {"abc\n123456789", {"abc"}, true},
      {"", {}, false},
  };
  testing_support::TempHome home;
  const fs::path file = home.path() / "lines.txt";
  for (const Case& c : cases) {
    write_all_text(file, c.text);
    // Lines this short never need a place among the window's long lines.
    fw::LineReader reader(support::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), 8,
                          std::make_shared<fw::LongLines>(0));
    std::vector<std::string> lines;
    auto take = [&lines](std::string_view line) { lines.emplace_back(line); };
    auto given = reader.next(take);
    while (given && *given) given = reader.next(take);
    EXPECT_EQ(lines, c.lines) << c.text;
    if (c.refused) {
      ASSERT_FALSE(given.has_value()) << c.text;
      EXPECT_EQ(given.error(), EFBIG);
      auto again = reader.next(take);
      ASSERT_FALSE(again.has_value()) << c.text;
      EXPECT_EQ(again.error(), EFBIG);
    } else {
      EXPECT_TRUE(given.has_value()) << c.text;
    }
  }
}

// Between calls a reader keeps a short line's room, whatever it read before:
// a long line's room goes once the line is given, and a line refused as too
// long leaves nothing held, not even the file.
TEST(LineReader, KeepsAShortLinesRoomBetweenCallsAndNothingAfterARefusal) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::string long_line(600'000, 'x');
  struct Case {
    std::string text;
    std::uintmax_t size;  // the text, then zeros up to this size
    std::vector<std::string> lines;
    bool refused;
  };
  const Case cases[] = {
      {"a\n" + long_line + "\nb\r\n" + long_line + "\nc", 0, {"a", long_line, "b", long_line, "c"}, false},
      {"a\n", 3 * kLimit, {"a"}, true},
  };
  testing_support::TempHome home;
  const fs::path file = home.path() / "lines.txt";
  for (const Case& c : cases) {
    write_all_text(file, c.text);
    if (c.size > 0) fs::resize_file(file, c.size);
    auto places = std::make_shared<fw::LongLines>(1);
    fw::LineReader reader(support::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), kLimit, places);
    std::vector<std::string> lines;
    auto take = [&lines](std::string_view line) { lines.emplace_back(line); };
    auto given = reader.next(take);
    for (; given && *given; given = reader.next(take)) {
      EXPECT_LE(reader.held(), fw::LineReader::kShortLineRoom) << "after line " << lines.size();
    }
    EXPECT_TRUE(lines == c.lines) << lines.size() << " lines";
    if (c.refused) {
      ASSERT_FALSE(given.has_value());
      EXPECT_EQ(given.error(), EFBIG);
      EXPECT_EQ(reader.held(), 0u);
      EXPECT_EQ(descriptors_on(file), 0);
    } else {
      EXPECT_TRUE(given.has_value());
    }
    // The reader's place for a long line is free again.
    EXPECT_TRUE(places->take());
  }
}

// A window's readers gather at most four lines longer than a short line's
// room at once (here held by FIFOs whose writers stopped inside a long line).
// Another is refused and keeps what it read; it reads on once a place is free,
// when a held line is given or its reader closed.
TEST_F(FsServiceTest, AWindowGathersAtMostFourLongLinesAtOnce) {
  const std::string busy = "failed to read a line: too many long lines being read at once in this window (at most 4)";
  constexpr std::size_t kHeldLine = 180'000;
  struct Fifo {
    Json rid;
    support::UniqueFd writer;
  };
  // Feeds a FIFO's reader a line without its end, as much as the pipe takes
  // at a time, until it gathers kHeldLine bytes.
  auto hold_long_line = [&](const Fifo& fifo) {
    const std::string bytes(kHeldLine, 'x');
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::write(fifo.writer.get(), bytes.data() + sent, bytes.size() - sent);
      ASSERT_GT(n, 0) << std::strerror(errno);
      sent += static_cast<std::size_t>(n);
      EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", fifo.rid}}),
                "failed to read a line: Resource temporarily unavailable");
    }
  };
  std::vector<Fifo> fifos;
  for (int i = 0; i < 4; ++i) {
    const fs::path path = downloads_ / ("pipe" + std::to_string(i));
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Json rid = ok("read_text_file_lines", Json{{"path", path.string()}});
    fifos.push_back({rid, support::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))});
    ASSERT_TRUE(fifos.back().writer.is_open());
    hold_long_line(fifos.back());
  }
  const fs::path file = downloads_ / "long.txt";
  const std::string line(200'000, 'y');
  write_all_text(file, line + "\nend\n");
  auto next_line = [&](const Json& rid, std::string window = "main") {
    return ok("read_text_file_lines_next", Json{{"rid", rid}}, window)["line"];
  };

  const Json reader = ok("read_text_file_lines", Json{{"path", file.string()}});
  EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", reader}}), busy);
  EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", reader}}), busy);
  // Another window has places of its own.
  const Json display = ok("read_text_file_lines", Json{{"path", file.string()}}, "customer-display");
  EXPECT_TRUE(next_line(display, "customer-display") == line);

  ASSERT_EQ(::write(fifos[0].writer.get(), "\n", 1), 1);
  EXPECT_TRUE(next_line(fifos[0].rid) == std::string(kHeldLine, 'x'));
  EXPECT_TRUE(next_line(reader) == line);
  EXPECT_EQ(next_line(reader), "end");

  hold_long_line(fifos[0]);
  const Json second = ok("read_text_file_lines", Json{{"path", file.string()}});
  EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", second}}), busy);
  EXPECT_TRUE(close(fifos[1].rid).ok);
  EXPECT_TRUE(next_line(second) == line);
}

// A FIFO or a socket file where a call needs a regular file is refused at
// once: opening a FIFO waits for its other end, for good.
TEST_F(FsServiceTest, SpecialFilesAreRefusedWithoutWaiting) {
  const fs::path fifo = downloads_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_file = downloads_ / "socket";
  support::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_file.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_file.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string_view command;
    Json args;
  };
  const Case cases[] = {
      {"open", Json::object()},
      {"open", Json{{"write", true}}},
      {"open", Json{{"read", true}, {"write", true}}},
      {"open", Json{{"append", true}, {"create", true}}},
      {"create", Json::object()},
      {"truncate", Json{{"len", 0}}},
      {"write_text_file", Json{{"data", "x"}, {"append", true}}},
      {"write_file", Json{{"data", bytes_json("x")}, {"append", true}}},
  };
  for (const fs::path& special : {fifo, socket_file}) {
    for (const Case& c : cases) {
      Json args = c.args;
      args["path"] = special.string();
      EXPECT_EQ(error(c.command, args), "failed to open file " + special.string() + ": not a regular file")
          << c.command << " " << args.dump();
    }
  }
  // Whole-file reads open without waiting already: a FIFO without a writer reads empty.
  EXPECT_EQ(ok("read_file", Json{{"path", fifo.string()}}), Json::array());
  EXPECT_EQ(ok("read_text_file", Json{{"path", fifo.string()}}), "");
  // A folder is still opened for reading, and refused for writing as before.
  EXPECT_TRUE(ok("open", Json{{"path", downloads_.string()}}).is_number_unsigned());
  EXPECT_EQ(error("open", Json{{"path", downloads_.string()}, {"write", true}}),
            "failed to open file " + downloads_.string() + ": Is a directory");
}

TEST_F(FsServiceTest, RenameCopyAndRemoveStayInsideTheScope) {
  const fs::path orders = data_ / "orders.json";
  EXPECT_EQ(ok("copy_file", Json{{"path", orders.string()}, {"to", (downloads_ / "orders.json").string()}}), nullptr);
  EXPECT_EQ(read_all(downloads_ / "orders.json"), "[1,2]");
  EXPECT_EQ(ok("rename",
               Json{{"path", (downloads_ / "orders.json").string()}, {"to", "old.json"}, {"toBaseDir", "download"}}),
            nullptr);
  EXPECT_TRUE(fs::exists(downloads_ / "old.json"));
  EXPECT_EQ(error("rename", Json{{"path", orders.string()}, {"to", (home_.path() / "orders.json").string()}}),
            refusal(home_.path() / "orders.json"));
  EXPECT_EQ(error("copy_file", Json{{"path", orders.string()}, {"to", (home_.path() / "orders.json").string()}}),
            refusal(home_.path() / "orders.json"));
  EXPECT_TRUE(fs::exists(orders));
  EXPECT_FALSE(fs::exists(home_.path() / "orders.json"));

  // A link inside the scope is removed itself, never what it points to.
  fs::create_symlink(orders, data_ / "link");
  EXPECT_EQ(ok("lstat", Json{{"path", (data_ / "link").string()}})["isSymlink"], true);
  EXPECT_EQ(ok("stat", Json{{"path", (data_ / "link").string()}})["isFile"], true);
  EXPECT_EQ(ok("remove", Json{{"path", (data_ / "link").string()}}), nullptr);
  EXPECT_FALSE(fs::is_symlink(data_ / "link"));
  EXPECT_TRUE(fs::exists(orders));

  // A folder goes as a whole only when all of it is in the scope.
  EXPECT_EQ(error("remove", Json{{"path", (data_ / "sub").string()}, {"recursive", true}}),
            refusal(data_ / "sub/deep.json"));
  EXPECT_TRUE(fs::exists(data_ / "sub/deep.json"));
  EXPECT_EQ(error("rename", Json{{"path", (data_ / "sub").string()}, {"to", (downloads_ / "sub").string()}}),
            refusal(data_ / "sub/deep.json"));
  EXPECT_EQ(ok("mkdir", Json{{"path", (downloads_ / "empty").string()}}), nullptr);
  EXPECT_EQ(ok("exists", Json{{"path", (downloads_ / "empty").string()}}), true);
  EXPECT_EQ(ok("remove", Json{{"path", (downloads_ / "empty").string()}, {"recursive", true}}), nullptr);
  EXPECT_EQ(ok("exists", Json{{"path", (downloads_ / "empty").string()}}), false);
  EXPECT_EQ(ok("remove", Json{{"path", orders.string()}}), nullptr);
  EXPECT_FALSE(fs::exists(orders));
}

TEST_F(FsServiceTest, FolderListingsShowOnlyWhatTheScopeReaches) {
  write_all_text(data_ / ".cookies", "c");
  fs::create_symlink(home_.path() / "secret.txt", data_ / "secret-link");
  Json entries = ok("read_dir", Json{{"path", data_.string()}});
  std::vector<std::string> names;
  for (const Json& entry : entries) names.push_back(entry["name"]);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"orders.json", "secret-link", "sub"}));
  EXPECT_EQ(ok("read_dir", Json{{"path", (data_ / "sub").string()}}), Json::array());
}

TEST_F(FsServiceTest, AWatchReportsChangesInsideTheScopeToItsWindow) {
  const Json rid = ok("watch", Json{{"paths", {data_.string()}}});
  write_all_text(data_ / "new.json", "{}");
  EXPECT_TRUE(wait_for_event("main fs:watch"));
  EXPECT_TRUE(wait_for_event((data_ / "new.json").string()));
  // A change to a name the scope does not reach is not reported.
  write_all_text(data_ / ".secret", "s");
  write_all_text(data_ / "after.json", "{}");
  EXPECT_TRUE(wait_for_event((data_ / "after.json").string()));
  {
    std::lock_guard lock(events_mutex_);
    for (const auto& e : events_) {
      EXPECT_EQ(e.find(".secret"), std::string::npos) << e;
      EXPECT_TRUE(e.starts_with("main fs:watch ")) << e;
      EXPECT_EQ(Json::parse(e.substr(e.find('{')))["id"], rid);
    }
  }
  EXPECT_EQ(ok("unwatch", Json{{"rid", rid}}), nullptr);
  EXPECT_EQ(error("unwatch", Json{{"rid", rid}}), "no watch with the id " + rid.dump());
}

// A watched file or folder that is removed: its last report is its removal.
// The system's notice that the watch went with it is no change and is not
// reported. A change in a second watched folder, made after the removal,
// reaches the page after everything the removal brought.
TEST_F(FsServiceTest, AWatchedPathThatIsRemovedIsLastReportedAsRemoved) {
  struct Case {
    const char* name;
    bool folder;
  };
  const std::vector<Case> cases = {{"gone.json", false}, {"gone-folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = data_ / c.name;
    if (c.folder) {
      fs::create_directory(target);
    } else {
      write_all_text(target, "{}");
    }
    const Json rid = ok("watch", Json{{"paths", {target.string(), downloads_.string()}}});
    if (!c.folder) write_all_text(target, "[1]");
    fs::remove(target);
    const fs::path after = downloads_ / (std::string(c.name) + ".after");
    write_all_text(after, "{}");

    std::vector<std::string> kinds;
    bool after_seen = false;
    std::size_t read = 0;
    EXPECT_TRUE(wait_for_events(
        [&] {
          for (; read < events_.size(); ++read) {
            const Json change = Json::parse(events_[read].substr(events_[read].find('{')));
            if (change["id"] != rid) continue;
            if (change["paths"] == Json::array({target.string()})) kinds.push_back(change["kind"]);
            if (change["paths"] == Json::array({after.string()})) after_seen = true;
          }
          return after_seen;
        },
        std::chrono::seconds(10)));
    const auto removed = std::ranges::find(kinds, "remove");
    EXPECT_EQ(std::vector<std::string>(removed, kinds.end()), std::vector<std::string>{"remove"})
        << ::testing::PrintToString(kinds);
    // The write before the removal is still reported.
    if (!c.folder) {
      EXPECT_NE(std::ranges::find(kinds.begin(), removed, "modify"), removed);
    }
    EXPECT_EQ(ok("unwatch", Json{{"rid", rid}}), nullptr);
  }
}

// The system refuses the process any new thread, in a process of the test's
// own: a watch that cannot start its thread is refused, and is not kept.
TEST_F(FsServiceTest, AWatchThatCannotStartItsThreadIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A task thread is started now and waits for the next call.
  EXPECT_EQ(ok("exists", Json{{"path", data_.string()}}), true);
  EXPECT_EXIT(
      {
        // The watched folder stays readable to the unprivileged user the process may become.
        fs::permissions(home_.path(), fs::perms::others_exec, fs::perm_options::add);
        if (auto forbidden = testing_support::forbid_new_threads(); !forbidden) {
          std::fprintf(stderr, "cannot forbid new threads: %s\n", forbidden.error().c_str());
          std::_Exit(2);
        }
        const fw::Reply refused = call("watch", Json{{"paths", {data_.string()}}});
        const fw::Reply unwatched = call("unwatch", Json{{"rid", 1}});
        std::fprintf(stderr, "%s; %s\n", refused.json.c_str(), unwatched.json.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\"failed to watch: Resource temporarily unavailable\"; \"no watch with the id 1\"");
}

TEST_F(FsServiceTest, AWindowsWatchesShareOneInotifyInstance) {
  const int before = inotify_instances();
  std::vector<Json> watches;
  for (int i = 0; i < 40; ++i) watches.push_back(ok("watch", Json{{"paths", {data_.string(), downloads_.string()}}}));
  const Json display = ok("watch", Json{{"paths", {data_.string()}}}, "customer-display");
  EXPECT_EQ(inotify_instances(), before + 2);

  // Each watch reports the change under its own id, to its own window.
  write_all_text(data_ / "shared.json", "{}");
  for (const Json& id : watches) EXPECT_TRUE(wait_for_event("main fs:watch {\"id\":" + id.dump() + ","));
  EXPECT_TRUE(wait_for_event("customer-display fs:watch {\"id\":" + display.dump() + ","));

  // The instance stays with its last watch, which alone reports from then on.
  const Json last = watches.back();
  watches.pop_back();
  for (const Json& id : watches) EXPECT_EQ(ok("unwatch", Json{{"rid", id}}), nullptr);
  EXPECT_EQ(inotify_instances(), before + 2);
  write_all_text(downloads_ / "after.json", "{}");
  EXPECT_TRUE(wait_for_event("main fs:watch {\"id\":" + last.dump() + ","));
  {
    std::lock_guard lock(events_mutex_);
    for (const auto& e : events_) {
      if (e.find("after.json") == std::string::npos) continue;
      EXPECT_EQ(Json::parse(e.substr(e.find('{')))["id"], last) << e;
    }
  }
  EXPECT_EQ(ok("unwatch", Json{{"rid", last}}), nullptr);
  EXPECT_TRUE(close(display, "customer-display").ok);
  EXPECT_EQ(inotify_instances(), before);
}

// Many watches of a folder that keeps changing. Watch and unwatch answer
// while it changes; the changes reach the page merged, at most 128 events
// every 50 ms; the last change of a file reaches every watch.
TEST_F(FsServiceTest, WatchesOfABusyFolderAnswerWhileItChangesAndMergeTheirChanges) {
  const auto began = std::chrono::steady_clock::now();
  std::vector<Json> watches;
  for (int i = 0; i < 40; ++i) watches.push_back(ok("watch", Json{{"paths", {data_.string()}}}));
  BusyFolder busy(data_, std::chrono::seconds(10));
  ASSERT_TRUE(wait_for_event(busy.file(0).string()));
  for (int i = 0; i < 5; ++i) {
    const Json added = ok("watch", Json{{"paths", {data_.string()}}});
    EXPECT_EQ(ok("unwatch", Json{{"rid", added}}), nullptr);
  }
  EXPECT_TRUE(busy.busy()) << "watch and unwatch were answered only once the folder was quiet";
  busy.stop();

  // Each watch's last report on the first file is its removal.
  std::map<Json, std::string> last_kinds;
  std::map<Json, std::string> removed;
  for (const Json& id : watches) removed[id] = "remove";
  std::size_t read = 0;
  EXPECT_TRUE(wait_for_events(
      [&] {
        for (; read < events_.size(); ++read) {
          const Json change = Json::parse(events_[read].substr(events_[read].find('{')));
          if (removed.contains(change["id"]) && change["paths"] == Json::array({busy.file(0).string()})) {
            last_kinds[change["id"]] = change["kind"];
          }
        }
        return last_kinds == removed;
      },
      std::chrono::seconds(30)));
  const auto rounds = (std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(50) + 1;
  EXPECT_LE(event_count(), static_cast<std::size_t>(128 * rounds));
  for (const Json& id : watches) EXPECT_EQ(ok("unwatch", Json{{"rid", id}}), nullptr);
}

// A window whose watches watch a busy folder closes at once, and its
// watches' instance and thread go with it.
TEST_F(FsServiceTest, AWindowWithWatchesOfABusyFolderClosesAtOnce) {
  const int before = inotify_instances();
  for (int i = 0; i < 40; ++i) ok("watch", Json{{"paths", {data_.string()}}}, "customer-display");
  BusyFolder busy(data_, std::chrono::seconds(10));
  ASSERT_TRUE(wait_for_event("customer-display fs:watch"));
  auto display = app_->window("customer-display");
  ASSERT_TRUE(app_->app().run_on_main([display] { display->request_close(); }));
  EXPECT_TRUE(busy.busy()) << "the window closed only once the folder was quiet";
  EXPECT_EQ(inotify_instances(), before);
}

// While the page's event of one change is being sent, the changes after it
// wait; identical ones merge, each in the place of its last occurrence, so
// that what the page gets last about a file is what happened to it last.
TEST_F(FsServiceTest, WaitingChangesMergeInTheOrderOfTheirLastOccurrence) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto open_gate = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  app_->backend().set_page_event_sink(
      [this, gate](std::string_view label, std::string_view event, std::string_view payload) {
        {
          std::lock_guard lock(events_mutex_);
          events_.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
          event_arrived_.notify_all();
        }
        if (payload.find("first.json") == std::string_view::npos) return;
        std::unique_lock lock(gate->mutex);
        gate->held = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
      });
  const Json rid = ok("watch", Json{{"paths", {data_.string()}}});
  write_all_text(data_ / "first.json", "{}");
  {
    std::unique_lock lock(gate->mutex);
    const bool held = gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->held; });
    lock.unlock();
    if (!held) open_gate();
    ASSERT_TRUE(held);
  }
  const fs::path x = data_ / "x.json";
  const fs::path y = data_ / "y.json";
  for (int i = 0; i < 50; ++i) {
    write_all_text(x, std::to_string(i));
    write_all_text(y, std::to_string(i));
  }
  fs::remove(x);
  write_all_text(x, "last");
  open_gate();

  using Change = std::pair<std::string, std::string>;
  const std::vector<Change> expected{{"create", y.string()},
                                     {"modify", y.string()},
                                     {"remove", x.string()},
                                     {"create", x.string()},
                                     {"modify", x.string()}};
  std::vector<Change> changes;
  std::size_t read = 0;
  EXPECT_TRUE(wait_for_events(
      [&] {
        for (; read < events_.size(); ++read) {
          const Json change = Json::parse(events_[read].substr(events_[read].find('{')));
          const std::string path = change["paths"][0];
          if (path == x.string() || path == y.string()) changes.emplace_back(change["kind"], path);
        }
        return changes.size() >= expected.size();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(ok("unwatch", Json{{"rid", rid}}), nullptr);
}

// While the page's thread is busy, a window's watches send it at most one
// round of events (128); the rest waits for it.
TEST_F(FsServiceTest, WatchesWaitForThePagesThreadToTakeTheirLastRound) {
  std::vector<Json> watches;
  for (int i = 0; i < 40; ++i) watches.push_back(ok("watch", Json{{"paths", {data_.string()}}}));
  constexpr int kFiles = 10;
  {
    MainThreadHold hold(app_->app());
    ASSERT_TRUE(hold.held());
    for (int i = 0; i < kFiles; ++i) write_all_text(data_ / ("file-" + std::to_string(i) + ".json"), "{}");
    ASSERT_TRUE(wait_for_event("fs:watch"));
    // Four round intervals: time enough for more rounds, were they sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(event_count(), 128u);
  }
  // Each file's creation and first write, to each watch.
  const std::size_t all = 2 * kFiles * watches.size();
  EXPECT_TRUE(wait_for_events([&] { return events_.size() >= all; }, std::chrono::seconds(30)));
  EXPECT_EQ(event_count(), all);
  for (const Json& id : watches) EXPECT_EQ(ok("unwatch", Json{{"rid", id}}), nullptr);
}

TEST_F(FsServiceTest, ClosingAResourceFreesItAndItsDescriptorForItsOwnWindowOnly) {
  const fs::path path = downloads_ / "journal.bin";
  write_all_text(path, "hello");
  const Json rid = ok("open", Json{{"path", path.string()}});
  const Json display_rid = ok("open", Json{{"path", path.string()}}, "customer-display");
  ASSERT_EQ(descriptors_on(path), 2);

  // Another window's id is not found among the caller's, and stays open.
  fw::Reply refused = close(rid, "customer-display");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(Json::parse(refused.json), "no open resource with the id " + rid.dump());
  EXPECT_EQ(ok("read", Json{{"rid", rid}, {"len", 2}}), bytes_json("he"));

  fw::Reply closed = close(rid);
  ASSERT_TRUE(closed.ok) << closed.json;
  EXPECT_EQ(Json::parse(closed.json), nullptr);
  EXPECT_EQ(descriptors_on(path), 1);
  EXPECT_EQ(error("read", Json{{"rid", rid}, {"len", 1}}), "no open file with the id " + rid.dump());
  EXPECT_EQ(Json::parse(close(rid).json), "no open resource with the id " + rid.dump());
  EXPECT_EQ(ok("read", Json{{"rid", display_rid}, {"len", 5}}, "customer-display"), bytes_json("hello"));

  // Line readers and watches close the same way.
  const Json lines = ok("read_text_file_lines", Json{{"path", path.string()}});
  const Json watch = ok("watch", Json{{"paths", {data_.string()}}});
  EXPECT_TRUE(close(lines).ok);
  EXPECT_TRUE(close(watch).ok);
  EXPECT_EQ(error("read_text_file_lines_next", Json{{"rid", lines}}), "no line reader with the id " + lines.dump());
  EXPECT_EQ(error("unwatch", Json{{"rid", watch}}), "no watch with the id " + watch.dump());

  fw::Reply bad = app_->call("main", "plugin:resources|close", Json{{"rid", "one"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `rid` for command `plugin:resources|close`"), std::string::npos) << bad.json;

  // A window at its limit can open again once it closed one.
  std::vector<Json> held;
  for (;;) {
    fw::Reply opened = call("open", Json{{"path", path.string()}});
    if (!opened.ok) {
      EXPECT_EQ(Json::parse(opened.json), "too many open files in this window (at most 256)");
      break;
    }
    held.push_back(Json::parse(opened.json));
  }
  EXPECT_EQ(held.size(), 256u);
  EXPECT_TRUE(close(held.back()).ok);
  EXPECT_TRUE(call("open", Json{{"path", path.string()}}).ok);
}

// Calls the page makes on one resource without waiting run one at a time in
// the order it made them: a reader's n-th call gets its n-th line, writes to
// a handle land in call order, and a close sent right behind them comes
// after the last and frees the file. Calls on different resources go
// between them.
TEST_F(FsServiceTest, CallsOnOneResourceMadeWithoutWaitingRunInTheOrderThePageMadeThem) {
  constexpr int kResources = 24;
  constexpr int kCalls = 30;
  const fs::path lines = downloads_ / "lines.txt";
  {
    std::string text;
    for (int n = 0; n < kCalls; ++n) text += "line-" + std::to_string(n) + "\n";
    write_all_text(lines, text);
  }
  std::vector<Json> readers;
  for (int r = 0; r < kResources; ++r) readers.push_back(ok("read_text_file_lines", Json{{"path", lines.string()}}));
  std::vector<std::pair<std::string, Json>> calls;
  for (int n = 0; n <= kCalls; ++n) {
    for (const Json& rid : readers) calls.emplace_back("plugin:fs|read_text_file_lines_next", Json{{"rid", rid}});
  }
  std::vector<fw::Reply> replies = send_all(calls);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const int n = static_cast<int>(i) / kResources;
    const std::string expected =
        n < kCalls ? R"({"done":false,"line":"line-)" + std::to_string(n) + R"("})" : R"({"done":true,"line":null})";
    EXPECT_TRUE(replies[i].ok) << i;
    EXPECT_EQ(replies[i].json, expected) << "reader " << i % kResources << ", call " << n;
  }

  std::vector<fs::path> journals;
  std::vector<Json> handles;
  for (int r = 0; r < kResources; ++r) {
    journals.push_back(downloads_ / ("journal-" + std::to_string(r) + ".log"));
    handles.push_back(ok("open", Json{{"path", journals.back().string()}, {"append", true}, {"create", true}}));
  }
  calls.clear();
  std::string expected_journal;
  for (int n = 0; n < kCalls; ++n) {
    const std::string entry = "entry-" + std::to_string(n) + "\n";
    expected_journal += entry;
    for (const Json& rid : handles) {
      calls.emplace_back("plugin:fs|write", Json{{"rid", rid}, {"data", bytes_json(entry)}});
    }
  }
  for (const Json& rid : handles) calls.emplace_back("plugin:resources|close", Json{{"rid", rid}});
  replies = send_all(calls);
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_TRUE(replies[i].ok) << i << ": " << replies[i].json;
  for (const fs::path& journal : journals) {
    EXPECT_EQ(read_all(journal), expected_journal) << journal;
    EXPECT_EQ(descriptors_on(journal), 0) << journal;
  }
}

}  // namespace
