#include "framework/core/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, FollowTheXdgRules) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data;
    std::string expected;  // "" means unknown path
  };
  const Case cases[] = {
      {"/home/ana", std::nullopt, "/home/ana/.local/share/com.orlenta.test"},
      {"/home/ana", "/srv/data", "/srv/data/com.orlenta.test"},
      {"/home/ana", "relative/data", "/home/ana/.local/share/com.orlenta.test"},
      {"/home/ana", "", "/home/ana/.local/share/com.orlenta.test"},
      {std::nullopt, "/srv/data", "/srv/data/com.orlenta.test"},
      {std::nullopt, std::nullopt, ""},
      {"", std::nullopt, ""},
      {"relative-home", std::nullopt, ""},
  };
  fw::PathResolver paths("com.orlenta.test");
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    auto dir = paths.app_data_dir();
    if (c.expected.empty()) {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), "unknown path");
    } else {
      ASSERT_TRUE(dir) << c.expected;
      EXPECT_EQ(dir->string(), c.expected);
    }
  }
}

TEST(Paths, CacheFolderHasItsOwnBase) {
  ScopedEnv home("HOME", "/home/ana");
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(fw::PathResolver("id").app_cache_dir()->string(), "/home/ana/.cache/id");
}

}  // namespace
