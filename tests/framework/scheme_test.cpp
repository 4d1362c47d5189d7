/*
 * Checks how the program's own addresses are built and told apart from foreign ones.
 */
#include "framework/core/scheme.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SchemeUrl, RecognisesOnlyTheProgramsOwnOrigin) {
  EXPECT_EQ(fw::scheme_url("index.html"), "orlenta://localhost/index.html");
  EXPECT_TRUE(fw::is_scheme_url("orlenta://localhost/index.html"));
  EXPECT_TRUE(fw::is_scheme_url("orlenta://localhost"));
  EXPECT_FALSE(fw::is_scheme_url("orlenta://localhost.evil.example/index.html"));
  EXPECT_FALSE(fw::is_scheme_url("orlenta://localhost@evil.example/"));
  EXPECT_FALSE(fw::is_scheme_url("https://localhost/index.html"));
  EXPECT_FALSE(fw::is_scheme_url("about:blank"));
}

}  // namespace
