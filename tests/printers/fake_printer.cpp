// A fake network receipt printer for the tests: listens on a loopback port,
// writes the port number on standard output, and appends every byte that
// any connection sends to the record file.
//
//   orlenta_fake_printer --record FILE [options]
//
//   --stall            accept connections but never read from them (a printer
//                      out of paper)
//   --greet HEX        send these bytes as soon as a connection is accepted (a
//                      status report on connect)
//   --slow             read at most 4 KiB at a time, pausing 1 ms after each read
//   --reset-after N    reset the connection once N bytes have arrived on it
//   --status TABLE     answer the real-time status requests DLE EOT n: TABLE is
//                      "n=HEX,...", e.g. "1=12,2=16,4=12"; a request whose n
//                      has no entry gets no answer
//   --events FILE      append "closed" to FILE when a connection ends (after
//                      its bytes are recorded)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// "1=12,2=16" -> {1: "\x12", 2: "\x16"}
std::map<std::uint8_t, std::string> status_table(const std::string& text) {
  std::map<std::uint8_t, std::string> table;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      table[static_cast<std::uint8_t>(std::stoi(entry.substr(0, eq)))] = from_hex(entry.substr(eq + 1));
    }
    start = end + 1;
  }
  return table;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  std::string events;
  std::string greeting;
  bool stall = false;
  bool slow = false;
  std::size_t reset_after = 0;
  bool answers = false;
  std::map<std::uint8_t, std::string> table;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--record" && has_value) record = argv[++i];
    else if (arg == "--events" && has_value) events = argv[++i];
    else if (arg == "--greet" && has_value) greeting = from_hex(argv[++i]);
    else if (arg == "--reset-after" && has_value) reset_after = std::stoul(argv[++i]);
    else if (arg == "--status" && has_value) answers = true, table = status_table(argv[++i]);
    else if (arg == "--stall") stall = true;
    else if (arg == "--slow") slow = true;
  }
  if (record.empty()) {
    std::fprintf(stderr, "usage: %s --record FILE [--stall] [--greet HEX] [--slow] [--reset-after N] "
                         "[--status TABLE] [--events FILE]\n", argv[0]);
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stall) {
    // A small window, so that a sender's buffers fill quickly.
    const int size = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("fake printer");
    return 1;
  }
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<int> held;
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (!greeting.empty()) send_all(connection, greeting);
    if (stall) {
      held.push_back(connection);
      continue;
    }
    std::ofstream out(record, std::ios::binary | std::ios::app);
    char buffer[65536];
    std::size_t received = 0;
    // The last two bytes seen, so that a request split across reads is found.
    std::string tail;
    bool reset = false;
    for (;;) {
      const ssize_t n = ::read(connection, buffer, slow ? 4096 : sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.write(buffer, n);
      out.flush();
      received += static_cast<std::size_t>(n);
      if (answers) {
        for (ssize_t k = 0; k < n; ++k) {
          tail.push_back(buffer[k]);
          if (tail.size() > 3) tail.erase(0, 1);
          if (tail.size() == 3 && tail[0] == 0x10 && tail[1] == 0x04) {
            const auto found = table.find(static_cast<std::uint8_t>(tail[2]));
            if (found != table.end()) send_all(connection, found->second);
            tail.clear();
          }
        }
      }
      if (reset_after != 0 && received >= reset_after) {
        reset = true;
        break;
      }
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reset) {
      // Closing with a zero linger time sends a reset instead of a FIN.
      const linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(connection);
    if (!events.empty()) std::ofstream(events, std::ios::app) << "closed\n";
  }
}
