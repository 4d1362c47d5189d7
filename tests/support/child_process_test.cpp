/*
 * Runs small shell scripts to check two ways of starting a program. run_child feeds input,
 * collects output and waits for the end within a time limit; start_unwaited_child returns at once
 * and leaves the child running. Outcomes of the first are read from the returned value, while the
 * second is observed from outside, through files the script writes and through /proc.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"

namespace support {
namespace {

ChildRequest shell(std::string script) {
  ChildRequest request;
  request.program = "sh";
  request.arguments = {"-c", std::move(script)};
  return request;
}

TEST(ChildProcess, CollectsExitCodeAndOutputs) {
  // cat ends only at end of input, so the child's input has to be closed once everything is sent.
  // The script prints LC_ALL, which the request does not set, and the result is expected to be C.
  ChildRequest request = shell("cat; echo oops >&2; echo \"$LC_ALL $EXTRA\"; exit 7");
  request.keep_output = true;
  request.environment = {{"EXTRA", "x y"}};
  const std::string input = "line\n";
  // The request refers to the string's bytes, so `input` has to outlive run_child.
  request.input = {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
  auto outcome = run_child(request);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->exited);
  EXPECT_EQ(outcome->exit_code, 7);
  EXPECT_TRUE(outcome->input_complete);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->output, "line\nC x y\n");
  EXPECT_EQ(outcome->error_output, "oops\n");
}

TEST(ChildProcess, KeepsOnlyTheStartOfALongErrorOutput) {
  auto outcome = run_child(shell("head -c 1000000 /dev/zero | tr '\\0' e >&2"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exit_code, 0);
  // Of 1000000 bytes the first 65536 are kept. Exit code 0 shows that the rest was still read;
  // otherwise tr would have blocked or failed on the full pipe.
  EXPECT_EQ(outcome->error_output, std::string(64 * 1024, 'e'));
}

TEST(ChildProcess, OutputIsDiscardedUnlessAskedFor) {
  auto outcome = run_child(shell("echo visible"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->output.empty());
}

TEST(ChildProcess, InputThatIsNotReadIsIncomplete) {
  ChildRequest request = shell("exit 0");
  // 4 MiB do not fit into a pipe's buffer, so the write cannot finish before the child is gone.
  // The broken pipe must neither end the test process nor make run_child fail.
  const std::vector<std::uint8_t> input(4 << 20, 'z');
  request.input = input;
  auto outcome = run_child(request);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_FALSE(outcome->input_complete);
}

TEST(ChildProcess, TimeLimitKillsTheChild) {
  ChildRequest request = shell("sleep 30");
  request.time_limit = std::chrono::milliseconds(100);
  auto outcome = run_child(request);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  // A child ended by a signal has no exit code of its own, so it does not count as exited.
  EXPECT_FALSE(outcome->exited);
}

TEST(ChildProcess, ADescendantHoldingThePipesDoesNotKeepUsWaiting) {
  // The background sleep inherits the output pipe and keeps it open for 30 s. Waiting for end of
  // file would run into the 20 s limit and show up as timed_out.
  ChildRequest request = shell("sleep 30 & echo started");
  request.keep_output = true;
  request.time_limit = std::chrono::seconds(20);
  auto outcome = run_child(request);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->output, "started\n");
}

TEST(ChildProcess, ProgramThatDoesNotExistIsNotStarted) {
  ChildRequest request;
  request.program = "orlenta-no-such-tool";
  EXPECT_EQ(run_child(request).error(), ChildFailure::not_started);
  request.program = "";
  EXPECT_EQ(run_child(request).error(), ChildFailure::not_started);
}

// The state letter of /proc/<pid>/stat ("Z" for a zombie), or "" once the
// process is gone (reaped).
std::string process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  // The program name stands in parentheses and may itself contain spaces or ')', so the search
  // goes from the end. In "12 (sh) S 1" the ')' is at 6 and the state letter at 8.
  const auto close = line.rfind(')');
  // A line without the expected form gives "?", which is taken neither for a zombie nor for a
  // process that is gone.
  return close == std::string::npos || close + 2 >= line.size() ? "?" : line.substr(close + 2, 1);
}

// Waits up to `limit` for `done` to hold.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // A steady clock is not moved by changes to the system time. The condition is checked before the
  // deadline, so it is tried at least once.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(UnwaitedChild, RunsOnWithOnlyItsStandardDescriptorsAndIsReapedWhenItEnds) {
  testing_support::TempFolder folder;
  const std::filesystem::path report = folder.path() / "report";
  const std::filesystem::path pid_file = folder.path() / "pid";
  // A descriptor of ours without close-on-exec must not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  // dup2 does not copy close-on-exec, so descriptor 57 would pass into a child unless the start
  // code prevents it.
  const int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  // The pid is written under another name and then moved, so pid_file never appears half written.
  // The report is finished before that, and exec keeps the shell's pid for the sleep that gets the
  // signal later.
  const std::string script = "ls /proc/$$/fd > '" + report.string() + "'; echo $$ > '" + pid_file.string() +
                             ".tmp'; mv '" + pid_file.string() + ".tmp' '" + pid_file.string() + "'; exec sleep 30";
  ASSERT_TRUE(start_unwaited_child("sh", {"-c", script}).has_value());
  ::close(leaked);

  // Once the pid file exists, the report is complete too, because the script writes it first.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Still running: starting did not wait for it.
  EXPECT_NE(process_state(pid), "");
  // A child that had already ended without being collected would still have a /proc entry, so
  // existence alone is not enough.
  EXPECT_NE(process_state(pid), "Z");
  std::ifstream fds(report);
  std::vector<std::string> listed{std::istream_iterator<std::string>(fds), std::istream_iterator<std::string>()};
  EXPECT_NE(std::find(listed.begin(), listed.end(), "2"), listed.end()) << "the standard descriptors are inherited";
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "57"), listed.end());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The test never waits for the child itself; the entry can vanish only if the start code
  // arranged for it to be collected.
  EXPECT_TRUE(eventually([&] { return process_state(pid).empty(); })) << "left as " << process_state(pid);
}

TEST(UnwaitedChild, ProgramThatDoesNotExistIsNotStarted) {
  EXPECT_EQ(start_unwaited_child("orlenta-no-such-tool", {}).error(), ChildFailure::not_started);
  EXPECT_EQ(start_unwaited_child("", {}).error(), ChildFailure::not_started);
  // The length of 4 keeps the zero byte in the name. Cut there, it would name the real sh and
  // start it.
  EXPECT_EQ(start_unwaited_child(std::string("sh\0x", 4), {}).error(), ChildFailure::not_started);
}

}  // namespace
}  // namespace support
