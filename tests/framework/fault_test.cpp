/*
 * Provokes faults and checks the report they leave. A fault ends the process, so most cases use
 * EXPECT_DEATH, which runs the statement in a child process and matches its standard error against
 * a pattern; handlers and thread marks set there do not carry over to the test process.
 */
#include "framework/core/fault.hpp"

#include <gtest/gtest.h>

#include "framework/core/runtime.hpp"
#include "framework/core/thread.hpp"

namespace {

TEST(Fault, DefaultHandlerReportsThreadPositionAndMessage) {
  // The pattern leaves line and column open, so edits above do not break it.
  EXPECT_DEATH(
      {
        fw::mark_main_thread();
        fw::raise_fault("the drawer is stuck");
      },
      "thread 'main' panicked at tests/framework/fault_test.cpp:[0-9]+:[0-9]+:\nthe drawer is stuck");
}

TEST(Fault, ExceptionsEscapingThreadsAndJobsAreFaults) {
  EXPECT_DEATH(
      {
        auto t = fw::spawn_thread(fw::ThreadOptions{"printer-io", 0}, [] { throw std::runtime_error("bad byte"); });
        t->join();
      },
      "thread 'printer-io' panicked at .*\nbad byte");
  // An int carries no message, so the report falls back to a fixed text in its place.
  EXPECT_DEATH(
      {
        auto result = fw::Runtime::shared().spawn_blocking([]() -> int { throw 42; });
        result.wait();
      },
      "thread 'blocking-worker' panicked at .*\nBox<dyn Any>");
  EXPECT_DEATH(
      {
        auto t = fw::spawn_thread(fw::ThreadOptions{}, [] { throw std::logic_error("no name"); });
        t->join();
      },
      "thread 'unnamed' panicked at .*\nno name");
}

TEST(Fault, AThreadStartedAfterTheMainThreadEndedIsNotTheMainThread) {
  // As when an application's loop ran on a thread of its own and ended:
  // the next threads often reuse that thread's system handle.
  auto main_loop = fw::spawn_thread(fw::ThreadOptions{}, [] { fw::mark_main_thread(); });
  ASSERT_TRUE(main_loop);
  main_loop->join();
  // Handle reuse is up to the system, so several threads are tried to make it likely.
  for (int i = 0; i < 8; ++i) {
    std::string seen;
    auto later = fw::spawn_thread(fw::ThreadOptions{}, [&seen] { seen = fw::fault_thread_name(); });
    ASSERT_TRUE(later);
    later->join();
    EXPECT_EQ(seen, "unnamed") << "thread " << i;
  }
  EXPECT_FALSE(fw::is_main_thread());
}

TEST(Fault, HandlersChainToTheOneTheyReplaced) {
  EXPECT_DEATH(
      {
        fw::FaultHandler kept = fw::take_fault_handler();
        fw::set_fault_handler([kept](const fw::FaultReport& report) {
          std::fputs("hook saw: ", stderr);
          std::fputs(report.message.value_or("?").c_str(), stderr);
          std::fputs("\n", stderr);
          // Without this call the usual report, expected after the hook's line, would be missing.
          kept(report);
        });
        fw::raise_fault("chained");
      },
      "hook saw: chained\nthread '.*' panicked at .*\nchained");
}

// Instead of calling the handler again, the second fault is reported directly, with its own
// message and not the outer one.
TEST(Fault, AFaultInsideTheHandlerDoesNotRecurse) {
  EXPECT_DEATH(
      {
        fw::set_fault_handler([](const fw::FaultReport&) { fw::raise_fault("inner"); });
        fw::raise_fault("outer");
      },
      "fault while handling a fault: inner");
}

}  // namespace
