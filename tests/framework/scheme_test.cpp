#include "framework/core/scheme.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SchemeRequestPath, FollowsTheOriginCutAndDecoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"orlenta://localhost", "index.html"},
      {"orlenta://localhost/", "index.html"},
      {"orlenta://localhost/index.html", "index.html"},
      {"orlenta://localhost/pos/customer-display", "pos/customer-display"},
      {"orlenta://localhost/pos/customer-display/", "pos/customer-display"},
      {"orlenta://localhost/app.js?v=3#top", "app.js"},
      {"orlenta://localhost/a%20b.png", "a b.png"},
      {"orlenta://localhost/%ff.js", "\xEF\xBF\xBD.js"},
      {"orlenta://localhost/%2", "%2"},
      {"orlenta://localhost//twice", "/twice"},
      {"https://example.com/index.html", "index.html"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(fw::scheme_request_path(url), path) << url;
}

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
