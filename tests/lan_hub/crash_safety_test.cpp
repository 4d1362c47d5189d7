// A process that publishes in a loop is killed at random moments: the board
// file must always be absent or a whole board, and its seq never goes back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "hub_fixture.hpp"
#include "lan_hub/board/board.hpp"
#include "support/files.hpp"

namespace {

TEST(CrashSafetyTest, KilledPublishersLeaveAWholeBoardWithARisingSeq) {
  hub_test::TempFolder folder;
  const auto path = folder.path() / "lan-hub" / "state.json";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 60);
  std::uint64_t last_seq = 0;
  int saw_file = 0;

  // Each run starts a new program on the same path, so it meets whatever the last kill left there.
  for (int run = 0; run < 30; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(ready[1], STDOUT_FILENO);
      ::execl(PUBLISH_LOOP, PUBLISH_LOOP, path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    char line[6];
    // Waits until the program has written six bytes, so the delay counts from a running publisher.
    // If exec fails, the child exits with 127, the pipe closes and the read returns 0 instead of
    // hanging.
    EXPECT_EQ(::read(ready[0], line, sizeof line), static_cast<ssize_t>(sizeof line)) << "run " << run;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that had already ended still accepts the kill until it is waited for, so only the
    // status shows which came first.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the publisher ended by itself with " << status;

    // A missing file is fine only until some run has left a seq above 0.
    if (!std::filesystem::exists(path)) {
      EXPECT_EQ(last_seq, 0u) << "run " << run << ": the file vanished";
      continue;
    }
    ++saw_file;
    auto bytes = support::read_file_limited(path, 64u * 1024 * 1024);
    ASSERT_TRUE(bytes) << "run " << run;
    auto board = lan_hub::read_hub_data(*bytes);
    ASSERT_TRUE(board) << "run " << run << ": unreadable board of " << bytes->size() << " bytes";
    // Equal is allowed, as the kill may land before this run publishes anything.
    EXPECT_GE(board->seq, last_seq) << "run " << run;
    last_seq = board->seq;
  }
  // Without these two checks, thirty runs that never published would pass.
  EXPECT_GT(saw_file, 0);
  EXPECT_GT(last_seq, 0u);
}

}  // namespace
