// A fake network receipt printer for the tests: listens on a loopback port,
// writes the port number on standard output, and appends every byte that
// any connection sends to the record file. With --stall it accepts
// connections but never reads from them (a printer out of paper).
//
//   orlenta_fake_printer --record FILE [--stall]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string record;
  bool stall = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) record = argv[++i];
    else if (arg == "--stall") stall = true;
  }
  if (record.empty()) {
    std::fprintf(stderr, "usage: %s --record FILE [--stall]\n", argv[0]);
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
    if (stall) {
      held.push_back(connection);
      continue;
    }
    std::ofstream out(record, std::ios::binary | std::ios::app);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.write(buffer, n);
      out.flush();
    }
    ::close(connection);
  }
}
