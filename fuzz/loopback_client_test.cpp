// The fuzz targets' loopback client under a storm of SIGALRM through a
// handler without SA_RESTART, as libFuzzer's time-out timer sends it (only
// far more often): every call still finishes. The peers run on threads that
// block the signal, so that it interrupts the calls under test.
#include "loopback_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<int> alarms{0};

void count_alarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

// A thread that never takes SIGALRM.
std::thread quiet_thread(std::function<void()> body) {
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, &old);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

// A listening socket on 127.0.0.1 with the given backlog.
support::UniqueFd listen_loopback(int backlog, std::uint16_t& port) {
  support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

support::UniqueFd tcp_socket() { return support::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

int tcp_state(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

// accept() on the test's thread, where the storm may interrupt it.
support::UniqueFd accept_through_signals(int listener) {
  int fd;
  while ((fd = ::accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
  }
  return support::UniqueFd(fd);
}

class LoopbackClientSignalStorm : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old_action_), 0);
    const itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, &old_timer_), 0);
    ASSERT_TRUE(listener_.is_open());
  }

  void TearDown() override {
    ::setitimer(ITIMER_REAL, &old_timer_, nullptr);
    ::sigaction(SIGALRM, &old_action_, nullptr);
  }

  // A connection from the loopback client to `listener_`, and its accepted end.
  void connect_pair(support::UniqueFd& client, support::UniqueFd& server) {
    client = tcp_socket();
    ASSERT_TRUE(fuzz::connect_loopback(client.get(), port_));
    server = accept_through_signals(listener_.get());
    ASSERT_TRUE(server.is_open());
  }

  std::uint16_t port_ = 0;
  support::UniqueFd listener_ = listen_loopback(0, port_);

 private:
  struct sigaction old_action_ {};
  itimerval old_timer_{};
};

// With the accept queue full, the kernel drops the connect's SYN and sends
// it again a second later: the connect waits through many signals, and ends
// once the peer has made room.
TEST_F(LoopbackClientSignalStorm, ConnectFinishesOnceThePeerAccepts) {
  support::UniqueFd queued = tcp_socket();
  ASSERT_TRUE(fuzz::connect_loopback(queued.get(), port_));
  support::UniqueFd client = tcp_socket();
  support::UniqueFd first, second;
  std::atomic<bool> returned{false};
  std::thread peer = quiet_thread([&] {
    while (!returned.load() && tcp_state(client.get()) != TCP_SYN_SENT) std::this_thread::sleep_for(1ms);
    first = support::UniqueFd(::accept(listener_.get(), nullptr, nullptr));
    second = support::UniqueFd(::accept(listener_.get(), nullptr, nullptr));
  });
  const int before = alarms.load();
  const bool connected = fuzz::connect_loopback(client.get(), port_);
  const int during = alarms.load() - before;
  returned.store(true);
  // Without a connection to take, the peer's accept ends here.
  if (!connected) ::shutdown(listener_.get(), SHUT_RDWR);
  peer.join();
  ASSERT_TRUE(connected);
  EXPECT_GT(during, 0);
  EXPECT_TRUE(first.is_open());
  ASSERT_TRUE(second.is_open());
  ASSERT_TRUE(fuzz::send_all(client.get(), "x"));
  ::shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(fuzz::read_to_end(second.get()), "x");
}

// A blocking send that a signal cuts short goes on with the rest.
TEST_F(LoopbackClientSignalStorm, SendAllSendsEverythingToASlowReader) {
  support::UniqueFd client, server;
  ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
  const std::string sent = pattern(8 << 20);
  std::string received;
  std::thread peer = quiet_thread([&] {
    char buffer[65536];
    ssize_t n;
    std::this_thread::sleep_for(50ms);
    while ((n = ::recv(server.get(), buffer, sizeof buffer, 0)) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  const int before = alarms.load();
  const bool all_sent = fuzz::send_all(client.get(), sent);
  const int during = alarms.load() - before;
  ::shutdown(client.get(), SHUT_WR);
  peer.join();
  EXPECT_TRUE(all_sent);
  EXPECT_GT(during, 0);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes arrived";
}

// A recv that a signal interrupts while the peer pauses is tried again.
TEST_F(LoopbackClientSignalStorm, ReadToEndReadsEverythingFromAPausingWriter) {
  support::UniqueFd client, server;
  ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
  const std::string sent = pattern(1 << 20);
  std::thread peer = quiet_thread([&] {
    for (std::size_t at = 0; at < sent.size(); at += 1 << 16) {
      std::this_thread::sleep_for(5ms);
      fuzz::send_all(server.get(), std::string_view(sent).substr(at, 1 << 16));
    }
    server.reset();
  });
  const int before = alarms.load();
  const std::string received = fuzz::read_to_end(client.get());
  const int during = alarms.load() - before;
  peer.join();
  EXPECT_GT(during, 0);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes arrived";
}

// The wait for the peer's close ends on the close, or on the wake-up alone.
TEST_F(LoopbackClientSignalStorm, WaitForHangupEndsOnTheCloseOrTheWakeUp) {
  struct Case {
    const char* name;
    bool close_peer;
    bool hung_up;
  };
  for (const Case& c : {Case{"peer closes", true, true}, Case{"woken", false, false}}) {
    SCOPED_TRACE(c.name);
    support::UniqueFd client, server;
    ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
    support::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    ASSERT_TRUE(wake.is_open());
    std::thread peer = quiet_thread([&] {
      std::this_thread::sleep_for(50ms);
      if (c.close_peer) {
        server.reset();
      } else {
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
      }
    });
    const int before = alarms.load();
    const bool hung_up = fuzz::wait_for_hangup(client.get(), wake.get());
    const int during = alarms.load() - before;
    peer.join();
    EXPECT_EQ(hung_up, c.hung_up);
    EXPECT_GT(during, 0);
  }
}

}  // namespace
