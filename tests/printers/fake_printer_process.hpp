/*
 * Starts the printer program as a child process, learns its port through a pipe, and later reads
 * the file it records to. The constructor returns only once the port line has arrived, so a test
 * can connect at once. The child writes the record file and this class only reads it, which is why
 * wait_for polls its size. The destructor ends the child and collects it.
 */
#pragma once
// Runs the fake network printer for one test and reads back what it got.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace testing_support {

class FakePrinterProcess {
 public:
  // `options` are the fake printer's own (see fake_printer.cpp), such as
  // {"--stall"} or {"--status", "1=12"}.
  explicit FakePrinterProcess(std::filesystem::path record, std::vector<std::string> options = {})
      : record_(std::move(record)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    support::UniqueFd read_end(fds[0]);
    support::UniqueFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copy made by dup2 is not, so the child keeps the
    // pipe only as its standard output.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    std::vector<std::string> args{ORLENTA_FAKE_PRINTER, "--record", record_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, ORLENTA_FAKE_PRINTER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the fake printer");
    // While this process held a write end, the read below would never see end of file if the child
    // died before writing its port.
    write_end.reset();
    std::string line;
    char c;
    while (::read(read_end.get(), &c, 1) == 1 && c != '\n') line += c;
    // If the child ended without writing a port, line is empty and stoi throws.
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  FakePrinterProcess(const FakePrinterProcess&) = delete;
  FakePrinterProcess& operator=(const FakePrinterProcess&) = delete;
  ~FakePrinterProcess() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }

  std::uint16_t port() const { return port_; }

  std::vector<std::uint8_t> recorded() const {
    std::ifstream in(record_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Waits until at least `size` bytes were recorded (or `limit` passed) and
  // gives what was recorded.
  std::vector<std::uint8_t> wait_for(std::size_t size, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    // The file may not exist before the first connection; the error code turns that into another
    // round. When time runs out, whatever was recorded is returned, so the caller's comparison
    // shows the difference.
    while (std::chrono::steady_clock::now() < deadline) {
      auto current = std::filesystem::file_size(record_, ec);
      if (!ec && current >= size) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recorded();
  }

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
