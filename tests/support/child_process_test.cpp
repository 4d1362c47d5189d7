#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

ChildRequest shell(std::string script) {
  ChildRequest request;
  request.program = "sh";
  request.arguments = {"-c", std::move(script)};
  return request;
}

TEST(ChildProcess, CollectsExitCodeAndOutputs) {
  ChildRequest request = shell("cat; echo oops >&2; echo \"$LC_ALL $EXTRA\"; exit 7");
  request.keep_output = true;
  request.environment = {{"EXTRA", "x y"}};
  const std::string input = "line\n";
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
  EXPECT_EQ(outcome->error_output, std::string(64 * 1024, 'e'));
}

TEST(ChildProcess, OutputIsDiscardedUnlessAskedFor) {
  auto outcome = run_child(shell("echo visible"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->output.empty());
}

TEST(ChildProcess, InputThatIsNotReadIsIncomplete) {
  ChildRequest request = shell("exit 0");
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
  EXPECT_FALSE(outcome->exited);
}

TEST(ChildProcess, ADescendantHoldingThePipesDoesNotKeepUsWaiting) {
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

}  // namespace
}  // namespace support
