// The hub under load and against misbehaving clients, on loopback: the cap
// of 48 request threads, long polls released by one change or by the stop,
// no lost wake-up while devices re-poll, slow, endless or vanishing clients
// that give back what they held, and a stop that leaves no request running.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "relay_fixture.hpp"
#include "running_hub_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using hub_test::HttpConnection;
using hub_test::HttpReply;
using lan_hub::Json;

constexpr int kPolls = 48;

// Threads of this process, optionally only those with the given name.
std::size_t thread_count(std::string_view name = {}) {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    if (!name.empty()) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line != name) continue;
    }
    ++count;
  }
  ::closedir(tasks);
  return count;
}

// Waits up to `limit` for `done`; its last answer.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class HubLoadTest : public hub_test::RunningHubTest {
 protected:
  // `count` feed polls from devices "poll-N", each waiting up to 20 s.
  std::vector<std::future<Json>> start_polls(int count, std::uint64_t since) {
    std::vector<std::future<Json>> polls;
    for (int i = 0; i < count; ++i) {
      polls.push_back(std::async(std::launch::async, [this, i, since] {
        return call("/v1/feed", "poll-" + std::to_string(i), Json{{"since", since}, {"wait", 20}});
      }));
    }
    return polls;
  }

  std::uint64_t running() { return shared()->running_requests.load(); }
};

TEST_F(HubLoadTest, FortyEightWaitingPollsHoldEveryThreadAndOneChangeReleasesThem) {
  start();
  auto polls = start_polls(kPolls, 0);
  ASSERT_TRUE(eventually([&] { return running() == kPolls; }));
  // Each request thread names itself as it starts.
  EXPECT_TRUE(eventually([&] { return thread_count("lan-hub-req") == kPolls; }));

  const std::uint64_t requests = shared()->requests.load();
  const std::uint64_t refused = shared()->refused.load();
  const HttpReply busy = hub_test::exchange(port_, "GET", "/v1/ping");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, R"({"error":"busy"})");
  EXPECT_EQ(shared()->requests.load(), requests);
  EXPECT_EQ(shared()->refused.load(), refused + 1);

  fire("T1");
  for (auto& poll : polls) {
    ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
    const Json feed = poll.get();
    EXPECT_EQ(feed["seq"], 1);
    ASSERT_EQ(feed["tickets"].size(), 1u);
    EXPECT_EQ(feed["tickets"][0]["cid"], "T1");
  }
  EXPECT_TRUE(eventually([&] { return running() == 0; }));
  EXPECT_EQ(hub_test::exchange(port_, "GET", "/v1/ping").status, 200);
}

TEST_F(HubLoadTest, StoppingAnswersEveryWaitingPollAtOnce) {
  start();
  auto polls = start_polls(kPolls, 0);
  ASSERT_TRUE(eventually([&] { return running() == kPolls; }));
  const auto holder = shared();
  lan_hub::lan_hub_stop(state_);
  for (auto& poll : polls) {
    // Well before the polls' own 20 s.
    ASSERT_EQ(poll.wait_for(10s), std::future_status::ready);
    const Json feed = poll.get();
    EXPECT_EQ(feed["seq"], 0);
    EXPECT_EQ(feed["tickets"], Json::array());
  }
  EXPECT_TRUE(eventually([&] { return holder->running_requests.load() == 0; }));
  EXPECT_THROW(HttpConnection{port_}, std::runtime_error) << "the listener is closed";
}

// Devices re-poll as soon as they have an answer while the till publishes
// ten events a second. A poll that could have been woken by an event must
// come back with it, not at its own deadline: one that does lost a wake-up
// (the last event, with none after it to hide a loss, is checked for every
// device). Three seconds of it; afterwards the request threads are gone.
TEST_F(HubLoadTest, RepollingDevicesLoseNoWakeUpAndTheThreadsGoAway) {
  start();
  constexpr int kEvents = 30;
  // The longest wait a poll may ask. An event published at least kWakeSlack
  // before a poll's deadline must have woken it: on two busy cores the first
  // event can come later than a short wait, and a reply takes seconds.
  constexpr auto kPollWait = 20s;
  constexpr auto kWakeSlack = 10s;
  const std::size_t baseline = thread_count();
  using Clock = std::chrono::steady_clock;
  // When event n + 1 was published; zero until it is.
  std::array<std::atomic<Clock::rep>, kEvents> published{};
  std::atomic<int> lost{0};
  std::atomic<int> busy{0};
  std::vector<std::thread> pollers;
  std::vector<std::uint64_t> last_seq(kPolls, 0);
  for (int i = 0; i < kPolls; ++i) {
    pollers.emplace_back([&, i] {
      std::uint64_t since = 0;
      while (since < kEvents) {
        const auto sent = Clock::now();
        const std::string request = support::dump_compact(
            Json{{"since", since}, {"wait", std::chrono::duration_cast<std::chrono::seconds>(kPollWait).count()}});
        const lan_hub::Envelope sealed = seal("/v1/feed", "dev-" + std::to_string(i), request);
        const HttpReply reply = post("/v1/feed", text(sealed));
        // The thread of this device's previous poll may not have ended yet:
        // at the cap a device is told "busy" and asks again.
        if (reply.status == 503) {
          busy.fetch_add(1);
          continue;
        }
        const Json feed = open_reply("/v1/feed", sealed, reply);
        if (!feed.is_object()) {
          lost.fetch_add(1);
          return;
        }
        const std::uint64_t seq = feed["seq"].get<std::uint64_t>();
        const Clock::rep next_at = published[since].load();
        const bool news_due =
            next_at != 0 && Clock::time_point(Clock::duration(next_at)) <= sent + kPollWait - kWakeSlack;
        const bool ran_to_deadline = Clock::now() - sent >= kPollWait;
        if (news_due && (seq == since || ran_to_deadline)) lost.fetch_add(1);
        since = seq;
      }
      last_seq[i] = since;
    });
  }
  for (int e = 0; e < kEvents; ++e) {
    std::this_thread::sleep_for(100ms);
    fire("T" + std::to_string(e % 7));
    published[e].store(Clock::now().time_since_epoch().count());
  }
  for (auto& poller : pollers) poller.join();
  EXPECT_EQ(lost.load(), 0);
  RecordProperty("busy_answers", busy.load());
  for (int i = 0; i < kPolls; ++i) EXPECT_EQ(last_seq[i], static_cast<std::uint64_t>(kEvents)) << i;
  EXPECT_TRUE(eventually([&] { return thread_count() <= baseline; })) << thread_count() << " > " << baseline;
  EXPECT_EQ(running(), 0u);
}

TEST_F(HubLoadTest, AClientSendingItsHeadByteByByteIsCutAndFreesItsConnection) {
  env_.limits.head_timeout = 1s;
  env_.limits.max_connections = 2;
  start();
  std::vector<std::future<bool>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::async(std::launch::async, [this] {
      HttpConnection connection(port_);
      const std::string head = "GET /v1/ping HTTP/1.1\r\nHost: hub\r\n\r\n";
      for (char c : head) {
        if (!connection.send(std::string_view(&c, 1)) || connection.closed_by_hub(300ms)) return true;
      }
      return false;
    }));
  }
  // Both slots are taken; this client waits in the backlog until one is cut.
  std::this_thread::sleep_for(200ms);
  const HttpReply waiting = hub_test::exchange(port_, "GET", "/v1/ping");
  EXPECT_EQ(waiting.status, 200);
  for (auto& client : slow) EXPECT_TRUE(client.get()) << "the slow client was cut before its head was complete";
}

TEST_F(HubLoadTest, AClientLeavingInTheMiddleOfItsBodyLeavesNoRequestRunning) {
  env_.limits.body_idle_timeout = 300ms;
  start();
  {
    HttpConnection gone(port_);
    gone.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: 1000\r\n\r\n{\"d\":");
  }
  HttpConnection silent(port_);
  silent.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: 1000\r\n\r\n{\"d\":");
  auto reply = silent.read_reply(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(silent.closed_by_hub(10s));
  EXPECT_TRUE(eventually([&] { return shared()->requests.load() == 2 && running() == 0; }));
  EXPECT_EQ(shared()->refused.load(), 2u);
}

TEST_F(HubLoadTest, AnIdleKeptAliveConnectionIsClosed) {
  env_.limits.keep_alive_timeout = 300ms;
  start();
  HttpConnection connection(port_);
  connection.send(hub_test::http_request("GET", "/v1/ping"));
  ASSERT_EQ(connection.read_reply()->status, 200);
  EXPECT_TRUE(connection.closed_by_hub(10s));
}

// Devices that send a head and then their body a byte at a time. Each asks
// for "100-continue", so the interim answer tells it that the hub has begun
// reading its body.
class Trickler {
 public:
  explicit Trickler(std::uint16_t port) : connection_(port) {
    connection_.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nExpect: 100-continue\r\nContent-Length: 262144\r\n\r\n");
  }
  bool reading_started() {
    auto interim = connection_.read_reply(30s);
    return interim && interim->status == 100;
  }
  // One byte per `pause` until the hub closes the connection; false when it
  // is still open after `limit`.
  bool trickle_until_cut(std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!connection_.send("x") || connection_.closed_by_hub(pause)) return true;
    }
    return false;
  }

 private:
  HttpConnection connection_;
};

TEST_F(HubLoadTest, DevicesTricklingTheirBodiesHoldNoRequestThreadAndAreCutWithinTheBodyTime) {
  env_.limits.body_timeout = 3s;
  start();
  std::vector<std::unique_ptr<Trickler>> tricklers;
  for (int i = 0; i < kPolls; ++i) {
    tricklers.push_back(std::make_unique<Trickler>(port_));
    ASSERT_TRUE(tricklers.back()->reading_started()) << i;
  }
  // Every body is being read, and a well-behaved device is still answered.
  const HttpReply ping = hub_test::exchange(port_, "GET", "/v1/ping");
  EXPECT_EQ(ping.status, 200) << ping.body;
  EXPECT_TRUE(call("/v1/feed", "tab-1", Json{{"since", 0}}).is_object());

  // Pauses far below the pause limit, yet each is cut once the body time is
  // up, and its request is answered without waiting.
  std::vector<std::future<bool>> cut;
  for (auto& trickler : tricklers) {
    cut.push_back(std::async(std::launch::async, [&trickler] { return trickler->trickle_until_cut(250ms, 30s); }));
  }
  for (auto& one : cut) EXPECT_TRUE(one.get());
  EXPECT_TRUE(eventually([&] { return shared()->refused.load() == static_cast<std::uint64_t>(kPolls); }));
  EXPECT_TRUE(eventually([&] { return running() == 0; }));
}

// Devices that send thousands of pings at once and never read a reply. The
// smallest receive buffer and a small segment size keep what the connection
// holds for them small, so that a few dozen replies fill it and the hub's
// next reply waits for a device that never takes it.
class NonReader {
 public:
  explicit NonReader(std::uint16_t port)
      : connection_(port, [](int fd) {
          const int smallest = 1;  // raised to the system's minimum
          const int segment = 400;
          ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
          ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }) {
    // Blocks once the hub stops reading; ends when the hub cuts the
    // connection, or at the latest when this device goes.
    sender_ = std::async(std::launch::async, [this] {
      std::string pings;
      for (int i = 0; i < 4000; ++i) pings += hub_test::http_request("GET", "/v1/ping");
      connection_.send(pings);
    });
  }
  NonReader(const NonReader&) = delete;
  NonReader& operator=(const NonReader&) = delete;
  ~NonReader() {
    ::shutdown(connection_.fd(), SHUT_RDWR);
    sender_.wait();
  }

  // Whether the hub reset the connection, seen without reading a byte.
  bool cut() const {
    pollfd entry{connection_.fd(), 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0;
  }

 private:
  HttpConnection connection_;
  std::future<void> sender_;
};

// Sixty devices that never read: once the replies they leave fill their
// connections, each reply waits for its device up to the write time, yet
// none holds a request thread, and the hub reads no request of theirs
// behind a waiting reply. A well-behaved device is answered meanwhile, and
// each of them is cut once its reply's time is up (it used to hold a
// request thread all that time, and the 49th request was answered busy).
TEST_F(HubLoadTest, DevicesThatNeverReadTheirRepliesHoldNoRequestThreadAndAreCutWithinTheWriteTime) {
  env_.limits.write_timeout = 5s;
  start();
  constexpr int kNonReaders = 60;
  std::vector<std::unique_ptr<NonReader>> devices;
  for (int i = 0; i < kNonReaders; ++i) devices.push_back(std::make_unique<NonReader>(port_));

  // The hub reads no more of theirs once each has a reply waiting for it
  // or was cut: a pause in the hub's reading proves nothing on a busy
  // machine, so the test waits for that state itself.
  auto taken = [&] { return shared()->requests.load() + shared()->refused.load(); };
  auto waiting = [&] {
    std::lock_guard lock(state_.mutex);
    return state_.hub->server->waiting_replies();
  };
  auto cut = [&] { return std::ranges::count_if(devices, [](const auto& device) { return device->cut(); }); };
  ASSERT_TRUE(eventually(
      [&] {
        return running() == 0 && waiting() + static_cast<std::size_t>(cut()) == static_cast<std::size_t>(kNonReaders);
      },
      60s));
  const std::uint64_t last = taken();

  constexpr int kSamples = 5;
  for (int i = 0; i < kSamples; ++i) {
    const HttpReply ping = hub_test::exchange(port_, "GET", "/v1/ping");
    EXPECT_EQ(ping.status, 200) << ping.body;
    EXPECT_TRUE(call("/v1/feed", "tab-1", Json{{"since", 0}}).is_object()) << i;
  }
  EXPECT_EQ(taken(), last + 2 * kSamples) << "a request behind a waiting reply was read";

  for (int i = 0; i < kNonReaders; ++i) EXPECT_TRUE(eventually([&] { return devices[i]->cut(); })) << i;
  EXPECT_TRUE(eventually([&] { return running() == 0 && thread_count("lan-hub-req") == 0; }));
}

// Bytes that never end the part of a chunked body they are in: each is
// refused as too large once the bytes after the head pass the bound, and the
// connection is closed.
TEST_F(HubLoadTest, EndlessChunkFramingIsRefusedAsTooLargeAndClosed) {
  start();
  struct Case {
    const char* what;
    std::string start;
    char filler;
  };
  const std::vector<Case> cases{
      {"a chunk extension", "1;", 'a'},
      {"a chunk size", "1", '0'},
      {"a trailer", "0\r\nX-Trailer: ", 'a'},
  };
  for (const Case& c : cases) {
    HttpConnection connection(port_);
    connection.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start);
    // Sent beside the reading, up to far beyond any bound, until the hub
    // closes the connection.
    auto sender = std::async(std::launch::async, [&connection, filler = c.filler] {
      const std::string piece(65536, filler);
      for (int i = 0; i < 256 && connection.send(piece); ++i) {
      }
    });
    auto reply = connection.read_reply(30s);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, 413) << c.what;
    EXPECT_EQ(reply->body, R"({"error":"too_large"})") << c.what;
    EXPECT_EQ(reply->header("Connection"), "close") << c.what;
    EXPECT_TRUE(connection.closed_by_hub(30s)) << c.what;
    sender.get();
  }
}

// A request thread held by the page's callback while the hub stops: the stop
// waits for it, and afterwards no request thread of the hub is left and no
// connection is read any more.
TEST_F(HubLoadTest, AStoppedHubLeavesNoRequestRunningAndReadsNothingMore) {
  env_.limits.body_idle_timeout = 60s;
  env_.limits.body_timeout = 60s;
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  env_.on_rpc = [entered, release, gate = release->get_future().share()] {
    entered->set_value();
    gate.wait();
  };
  start();
  lan_hub::set_hub_peers(shared()->relay, hub_test::test_peers(), hub_test::test_floor());
  auto call_done =
      std::async(std::launch::async, [this] { return call("/v1/rpc", "tab-1", hub_test::rpc_body("call-0001", 7)); });
  ASSERT_EQ(entered->get_future().wait_for(30s), std::future_status::ready);
  Trickler trickler(port_);
  ASSERT_TRUE(trickler.reading_started());

  auto stopped = std::async(std::launch::async, [this] { lan_hub::lan_hub_stop(state_); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the stop returned with a request running";
  release->set_value();
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(thread_count("lan-hub-req"), 0u);
  EXPECT_TRUE(trickler.trickle_until_cut(250ms, 10s)) << "the stopped hub still reads a body";
  EXPECT_EQ(call_done.wait_for(30s), std::future_status::ready);
}

}  // namespace
