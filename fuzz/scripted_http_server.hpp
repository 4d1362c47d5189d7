#pragma once
// The server's end of a fuzz target that reads what an HTTP server sends: an
// HTTP/1.1 server on a loopback address that answers each request target it
// knows with a script of bytes, short pauses and a cut, as many times as it
// is asked; any other target closes the connection. One thread serves every
// connection for as long as the process lives; the scripts change between
// inputs. Every blocking call goes on through libFuzzer's SIGALRM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_check.hpp"
#include "loopback_client.hpp"
#include "support/unique_fd.hpp"

namespace fuzz {

struct ScriptStep {
  enum class Kind { Write, Pause, Cut };
  Kind kind = Kind::Write;
  std::string bytes;  // of a write
};

struct Script {
  std::vector<ScriptStep> steps;
  // After the last step the connection stays open for the next request
  // (else it closes); with `idle`, only that long without one.
  bool keep = false;
  std::optional<std::chrono::milliseconds> idle;
};

class ScriptedHttpServer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPause{3};

  // Listens on `host` (of 127.0.0.0/8) at a port it chooses once.
  explicit ScriptedHttpServer(const std::string& host) : host_(host), wake_(::eventfd(0, EFD_CLOEXEC)) {
    listener_ = support::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    check(listener_.is_open() && wake_.is_open() && ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1,
          "the server has its sockets");
    check(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_.get(), 64) == 0,
          "the server listens on loopback");
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { run(); }).detach();
  }

  std::string url(std::string_view target) const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(target);
  }

  // Resets every connection, so that the client finds none of them alive
  // whatever it left unread, then answers these targets from now on; kept
  // connections close when idle again.
  void serve(std::map<std::string, Script, std::less<>> scripts) {
    std::unique_lock lock(mutex_);
    next_ = std::move(scripts);
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    changed_.wait(lock, [&] { return !next_; });
  }
  // From now on no kept connection closes for being idle: one that did is
  // closed already.
  void hold_kept() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Waits at most `limit` until a request for `target` has come.
  bool wait_seen(std::string_view target, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return counts(target).seen > 0; });
  }
  // Waits at most `limit` until every request for `target` seen so far was
  // answered to the end of its script (or the connection broke).
  bool wait_played(std::string_view target, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return counts(target).played == counts(target).seen; });
  }

 private:
  struct Counts {
    int seen = 0;
    int played = 0;
  };
  struct Connection {
    support::UniqueFd fd;
    std::string received;
    std::optional<Clock::time_point> idle_until;
  };
  enum class Played { Open, Closed, Interrupted };

  // Under mutex_.
  Counts& counts(std::string_view target) {
    auto found = counts_.find(target);
    if (found == counts_.end()) found = counts_.emplace(std::string(target), Counts{}).first;
    return found->second;
  }

  void run() {
    std::vector<Connection> connections;
    for (;;) {
      std::vector<pollfd> entries{{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      std::optional<Clock::time_point> first_idle;
      for (const Connection& c : connections) {
        entries.push_back({c.fd.get(), POLLIN, 0});
        if (c.idle_until && (!first_idle || *c.idle_until < *first_idle)) first_idle = c.idle_until;
      }
      int wait_ms = -1;
      if (first_idle) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first_idle - Clock::now()).count();
        wait_ms = static_cast<int>(std::max<long long>(left, 0));
      }
      if (::poll(entries.data(), entries.size(), wait_ms) < 0) continue;  // a signal: look again
      if (entries[0].revents != 0) {
        for (const Connection& c : connections) {
          const linger reset{1, 0};
          ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        connections.clear();
        take_scripts();
        continue;
      }
      if (entries[1].revents != 0) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) connections.push_back(Connection{support::UniqueFd(fd), {}, {}});
      }
      // A connection accepted just now has no entry yet.
      for (std::size_t i = 0; i + 2 < entries.size(); ++i) {
        if (entries[i + 2].revents == 0) continue;
        if (receive(connections[i]) == Played::Interrupted) break;
      }
      std::lock_guard lock(mutex_);
      std::erase_if(connections, [&, now = Clock::now()](const Connection& c) {
        return !c.fd.is_open() || (!holding_ && c.idle_until && *c.idle_until <= now);
      });
    }
  }

  void take_scripts() {
    std::uint64_t count;
    while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    if (!next_) return;
    scripts_ = std::move(*next_);
    next_.reset();
    counts_.clear();
    holding_ = false;
    changed_.notify_all();
  }

  // Reads what came and answers each whole request head in it.
  Played receive(Connection& c) {
    char buffer[4096];
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Played::Open;
    if (n <= 0) {
      c.fd.reset();
      return Played::Closed;
    }
    c.received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = c.received.find("\r\n\r\n")) != std::string::npos;) {
      const std::string line = c.received.substr(0, c.received.find("\r\n"));
      c.received.erase(0, end + 4);
      const std::size_t from = line.find(' ') + 1;
      const std::string target = line.substr(from, line.find(' ', from) - from);
      std::optional<Script> script;
      {
        std::lock_guard lock(mutex_);
        if (auto found = scripts_.find(target); found != scripts_.end()) script = found->second;
        if (script) ++counts(target).seen;
        changed_.notify_all();
      }
      const Played played = script ? play(c.fd.get(), *script) : Played::Closed;
      if (script) {
        std::lock_guard lock(mutex_);
        ++counts(target).played;
        changed_.notify_all();
      }
      if (played != Played::Open || !script->keep) {
        c.fd.reset();
        return played;
      }
      c.idle_until.reset();
      if (script->idle) c.idle_until = Clock::now() + *script->idle;
    }
    return Played::Open;
  }

  Played play(int fd, const Script& script) {
    for (const ScriptStep& step : script.steps) {
      switch (step.kind) {
        case ScriptStep::Kind::Write:
          if (const Played sent = send(fd, step.bytes); sent != Played::Open) return sent;
          break;
        case ScriptStep::Kind::Pause: {
          pollfd entry{wake_.get(), POLLIN, 0};
          if (poll_through_signals(&entry, 1, static_cast<int>(kPause.count())) != 0) return Played::Interrupted;
          break;
        }
        case ScriptStep::Kind::Cut: return Played::Closed;
      }
    }
    return Played::Open;
  }

  // Writes all of `bytes` unless the peer goes or the scripts change.
  Played send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Played::Closed;
      pollfd entries[2] = {{fd, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
      if (poll_through_signals(entries, 2, -1) < 0 || entries[1].revents != 0) return Played::Interrupted;
    }
    return Played::Open;
  }

  const std::string host_;
  std::uint16_t port_ = 0;
  support::UniqueFd listener_;
  support::UniqueFd wake_;  // readable: serve() has new scripts

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::map<std::string, Script, std::less<>>> next_;  // under mutex_
  std::map<std::string, Script, std::less<>> scripts_;              // under mutex_
  std::map<std::string, Counts, std::less<>> counts_;               // under mutex_
  bool holding_ = false;                                            // under mutex_
};

}  // namespace fuzz
