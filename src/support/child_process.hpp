#pragma once
// Runs a system tool as a child process and collects what it says.
//
// Standard input is written while standard output and standard error are
// read, so a tool that talks before it has read all its input cannot
// deadlock with us. The child gets none of our descriptors besides its three
// standard ones, runs with LC_ALL=C (its messages are matched as English
// text), and is always reaped before run_child returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct ChildRequest {
  // Looked up in PATH unless it holds a "/".
  std::string program;
  // The arguments after the program's name.
  std::vector<std::string> arguments;
  // Set on top of the inherited environment (LC_ALL=C is always set).
  std::vector<std::pair<std::string, std::string>> environment;
  std::span<const std::uint8_t> input;
  // Standard output is kept only when asked for; otherwise it goes to /dev/null.
  bool keep_output = false;
  std::size_t output_limit = 16 * 1024 * 1024;
  // Standard error beyond this many bytes is read and dropped.
  std::size_t error_limit = 64 * 1024;
  // When set, a child still running after this long is killed.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildOutcome {
  // Ended by exit (not by a signal), and its exit code.
  bool exited = false;
  int exit_code = -1;
  // Every input byte reached the child's standard input.
  bool input_complete = false;
  bool timed_out = false;
  std::string output;
  std::string error_output;
};

enum class ChildFailure {
  // The program could not be started (not found, not executable, no resources).
  not_started,
  // The child was started but its end could not be collected.
  wait_failed,
};

std::expected<ChildOutcome, ChildFailure> run_child(const ChildRequest& request);

// Starts a program that goes on by itself (a settings window) and returns as
// soon as it runs, without waiting for it. It inherits our environment and
// standard streams but no other descriptor. Its end is collected in the
// background, so it never lingers as a zombie. The error is always
// not_started.
std::expected<void, ChildFailure> start_unwaited_child(const std::string& program,
                                                       const std::vector<std::string>& arguments);

}  // namespace support
