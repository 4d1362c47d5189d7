/*
 * One thread polls the listening socket and gives each accepted connection a thread, which cuts
 * requests out of a byte buffer, records them under the mutex and then calls the handler. Handlers
 * of different connections may run at the same time, so state they share needs its own protection.
 * The polls last at most 20 ms, so the loops soon notice `stopping_`, which the destructor sets
 * before it joins the threads. A handler that blocks must watch the flag as well, as `hold` does,
 * or the destructor waits for it.
 */
#pragma once
// A small HTTP/1.1 server on a loopback address (127.0.0.1 unless the test
// names another of 127.0.0.0/8) for the HTTP client's tests: each
// connection is served on a thread of its own by a handler that sees the
// request and writes whatever it likes to the socket, so a test can answer
// properly, stay silent or stop half-way through a body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace testing_support {

struct HttpTestRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string head;                            // as it came, repeated headers and all
  std::string body;
};

class LoopbackHttpServer {
 public:
  // Writes the answer to `fd`; `stopping` turns true when the server goes.
  using Handler = std::function<void(const HttpTestRequest&, int fd, const std::atomic<bool>& stopping)>;

  // Port 0 takes a free port.
  LoopbackHttpServer(Handler handler, std::uint16_t port = 0, std::string host = "127.0.0.1")
      : handler_(std::move(handler)), address_(std::move(host)) {
    listener_ = support::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != IN_LOOPBACKNET) {
      throw std::runtime_error("not a loopback address: " + address_);
    }
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0) {
      throw std::runtime_error("the test server cannot listen on port " + std::to_string(port));
    }
    // With port 0 the kernel picks the port during `bind`, so the real number has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: a constructor that throws earlier leaves no running thread behind, and `port_`
    // is set before any handler can run.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() {
    stopping_.store(true);
    // Once the acceptor has ended, nothing adds to `connections_`, so the swap below gets them
    // all.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      // The threads are joined outside the lock, because one of them may still need the mutex to
      // record its request.
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
  }
  std::vector<HttpTestRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static void write_text(int fd, std::string_view text) {
    while (!text.empty()) {
      // `send` may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  static void respond(int fd, int status, std::string_view body, std::string_view extra_headers = "") {
    // Each line in `extra_headers` must bring its own "\r\n", since the blank line that ends the
    // head follows directly.
    write_text(fd, "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n" + std::string(extra_headers) + "\r\n");
    write_text(fd, body);
  }
  // Waits until the server stops or the client closes the connection.
  static void hold(int fd, const std::atomic<bool>& stopping) {
    while (!stopping.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        // Bytes that arrive are thrown away; 0 means that the client closed its side.
        if (::recv(fd, &c, 1, 0) <= 0) return;
      }
    }
  }

 private:
  void accept_loop() {
    while (!stopping_.load()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      // Finished threads stay in the list until the destructor joins them.
      connections_.emplace_back([this, fd] { serve(support::UniqueFd(fd)); });
    }
  }

  // Reads requests on one connection until it closes or the server stops.
  void serve(support::UniqueFd fd) {
    std::string buffer;
    while (!stopping_.load()) {
      std::size_t head_end;
      // The buffer is searched before anything is received, as it may already hold the next
      // request from an earlier read.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receive(fd.get(), buffer)) return;
      }
      HttpTestRequest request;
      std::string head = buffer.substr(0, head_end);
      request.head = head;
      buffer.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      request.method = first.substr(0, first.find(' '));
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
      // "/a".
      request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      while (line_end != std::string::npos) {
        // The head was cut before its final blank line, so the last header has no "\r\n" after it;
        // `next` is then npos and ends the loop.
        std::size_t next = head.find("\r\n", line_end + 2);
        std::string line =
            head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        line_end = next;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A repeated name keeps its last value here; `head` still shows them all.
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      std::size_t length =
          request.headers.contains("content-length") ? std::stoul(request.headers["content-length"]) : 0;
      while (buffer.size() < length) {
        if (!receive(fd.get(), buffer)) return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler answers, so a client that has its answer will find the
        // request in `requests()`.
        requests_.push_back(request);
      }
      handler_(request, fd.get(), stopping_);
    }
  }

  // Appends one chunk and returns true, or returns false when the connection closes, fails or the
  // server stops.
  bool receive(int fd, std::string& buffer) {
    while (!stopping_.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[16 * 1024];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  Handler handler_;
  std::string address_;
  support::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<HttpTestRequest> requests_;
};

}  // namespace testing_support
