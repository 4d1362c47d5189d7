/*
 * Checks that a reply channel gives one answer however many threads compete, that dropping it
 * unanswered produces an error, and how values are written as JSON.
 */
#include "framework/core/reply.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/reply_capture.hpp"

namespace {

using testing_support::ReplyCapture;

TEST(ReplyChannel, AnswersExactlyOnceFromManyThreads) {
  ReplyCapture capture;
  {
    fw::ReplyChannel channel = capture.channel();
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Odd threads resolve and even ones reject, so both kinds of answer race for the one place.
      threads.emplace_back([&, i] {
        bool answered = i % 2 ? channel.resolve(fw::Json(i)) : channel.reject_text("no");
        if (answered) ++won;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_TRUE(channel.answered());
  }
  // Counted after the channel is gone, so an extra answer made by its destruction would show.
  EXPECT_EQ(capture.replies().size(), 1u);
}

TEST(ReplyChannel, DroppedUnansweredIsAnErrorAnswer) {
  ReplyCapture capture;
  {
    fw::ReplyChannel channel = capture.channel();
    fw::ReplyChannel copy = channel;
  }
  auto replies = capture.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "\"The command ended without an answer.\"");
}

TEST(ReplyChannel, ValuesAreCompactJson) {
  ReplyCapture capture;
  capture.channel().resolve_null();
  capture.channel().resolve(fw::Json{{"b", 1}, {"a", "x"}});
  capture.channel().reject(fw::Json{{"Port", "busy"}});
  auto replies = capture.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].json, "null");
  // Keys come out sorted: "b" was given first but "a" is written first.
  EXPECT_EQ(replies[1].json, "{\"a\":\"x\",\"b\":1}");
  EXPECT_FALSE(replies[2].ok);
  EXPECT_EQ(replies[2].json, "{\"Port\":\"busy\"}");
}

}  // namespace
