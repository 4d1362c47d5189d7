#include "crash_log/stack_trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

[[gnu::noinline]] std::string stack_from_known_caller() {
  std::string text = crash_log::capture_stack_text();
  // Keeps this frame from becoming a tail call.
  asm volatile("" ::: "memory");
  return text;
}

TEST(StackTrace, StartsAtTheCallerWithNamesAndSourceLines) {
  const std::string text = stack_from_known_caller();
  ASSERT_FALSE(text.empty());
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(first.substr(0, 6), "   0: ");
  EXPECT_NE(first.find("stack_from_known_caller"), std::string::npos) << text.substr(0, 500);
  EXPECT_NE(text.find("\n             at tests/crash_log/stack_trace_test.cpp:"), std::string::npos) << text;

  // Every line is a numbered entry, a further entry of the same frame, or a
  // source line; numbers count up from 0 without gaps.
  std::size_t next = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the text ends with a line break";
    const std::string line = text.substr(start, end - start);
    if (line.size() > 6 && line.substr(4, 2) == ": ") {
      EXPECT_EQ(line.substr(0, 4), std::string(4 - std::to_string(next).size(), ' ') + std::to_string(next)) << line;
      ++next;
    } else if (line.starts_with("             at ")) {
      const std::string number = line.substr(line.rfind(':') + 1);
      EXPECT_TRUE(!number.empty() && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
          << line;
    } else {
      EXPECT_TRUE(line.size() > 6 && line.starts_with("      ") && line[6] != ' ') << line;
    }
    start = end + 1;
  }
  EXPECT_GT(next, 2u);
}

}  // namespace
