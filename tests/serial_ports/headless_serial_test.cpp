// The serial commands through the headless driver, as one process: calls on
// standard input, answers on standard output, a pseudo-terminal as the port.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "serial_ports/pty_pair.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the driver with `input` on standard input and XDG_DATA_HOME and HOME
// in `data_home`; gives its standard output.
std::string run_driver(const std::string& input, const fs::path& data_home) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("HOME", data_home.c_str(), 1);
    ::execl(ORLENTA_HEADLESS, ORLENTA_HEADLESS, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // The input is far smaller than a pipe's buffer, so writing it whole first cannot block.
  const bool sent = ::write(to_child[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(to_child[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = ::read(from_child[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return output;
}

TEST(HeadlessSerial, ProbeDrawerAndRefusalsThroughTheDriver) {
  serial_ports::testing::PtyPair pty;
  const testing_support::TempFolder data_home("orlenta-headless-serial");

  std::ostringstream input;
  input << R"({"id":1,"cmd":"serial_probe","args":{"port":")" << pty.path() << R"(","baudRate":9600}})" << "\n"
        << R"({"id":2,"cmd":"open_cash_drawer","args":{"port":")" << pty.path() << R"(","baudRate":9600}})" << "\n"
        << R"({"id":3,"cmd":"serial_write","args":{"port":")" << pty.path() << R"(","baudRate":9600,"data":[]}})" << "\n"
        << R"({"id":4,"cmd":"serial_probe","args":{"port":"/dev/orlenta-no-such-port","baudRate":9600}})" << "\n";
  const std::string output = run_driver(input.str(), data_home.path());

  EXPECT_EQ(output,
            "{\"id\":1,\"ok\":true,\"value\":null}\n"
            "{\"id\":2,\"ok\":true,\"value\":null}\n"
            "{\"id\":3,\"ok\":false,\"error\":{\"InvalidInput\":\"data is empty\"}}\n"
            "{\"id\":4,\"ok\":false,\"error\":{\"Port\":\"No such file or directory\"}}\n");
  EXPECT_EQ(pty.read_available(), (std::vector<std::uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

}  // namespace
