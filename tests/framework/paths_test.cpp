/*
 * Checks how PathResolver derives the application's and the user's folders from HOME, the XDG
 * variables and the user-dirs.dirs file. ScopedEnv changes a variable for one scope, and the tests
 * ask the same resolver again after each change of environment or file, so an answer remembered
 * from an earlier call would fail them.
 */
#include "framework/core/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "temp_folder.hpp"

namespace {

// Sets a variable, or removes it when there is no value, and restores the earlier state when
// destroyed. Guards for the same name can be nested, because they are undone in reverse order.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, since the pointer from getenv may no longer hold after the variable is
    // changed.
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
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, FollowTheXdgRules) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> xdg_data;
    std::string expected;  // "" means unknown path
  };
  // An XDG value counts only if it is absolute: "relative/data" and "" both fall back to
  // .local/share in the home folder. An absolute one works even without HOME, while HOME itself
  // must be absolute too.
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

TEST(Paths, UserFoldersComeFromTheUserDirsFile) {
  testing_support::TempFolder home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  fw::PathResolver paths("id");
  // Without the file: the usual names in the home folder.
  EXPECT_EQ(*paths.download_dir(), home.path() / "Downloads");
  EXPECT_EQ(*paths.document_dir(), home.path() / "Documents");

  std::filesystem::create_directories(home.path() / ".config");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next lookup. $HOME is expanded and \" becomes a plain quote. The last line has a longer key
  // that must not be taken for XDG_DOWNLOAD_DIR.
  std::ofstream(home.path() / ".config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
         "XDG_DOCUMENTS_DIR=\"/srv/docs/\\\"a\\\"\"\n"
         "XDG_DOWNLOAD_DIRS=\"/nowhere\"\n";
  EXPECT_EQ(*paths.download_dir(), home.path() / "Herunterladen");
  EXPECT_EQ(*paths.document_dir(), std::filesystem::path("/srv/docs/\"a\""));

  // A folder set to the home folder itself is switched off; a value of
  // another form is not read.
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
                                                           "XDG_DOCUMENTS_DIR=\"Documents\"\n";
  // Switched off gives an error, not the usual name; the unreadable "Documents" value below does
  // fall back to it.
  EXPECT_EQ(paths.download_dir().error(), "unknown path");
  EXPECT_EQ(*paths.document_dir(), home.path() / "Documents");

  // $XDG_CONFIG_HOME names where the file is.
  testing_support::TempFolder config_home;
  ScopedEnv config_set("XDG_CONFIG_HOME", config_home.path().string());
  std::ofstream(config_home.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  // The file in .config still switches downloads off, so this answer can only come from the new
  // place.
  EXPECT_EQ(*paths.download_dir(), home.path() / "dl");

  // A second guard on HOME. The file still says "$HOME/dl", but there is no home folder left to
  // expand it with.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(paths.download_dir().error(), "unknown path");
}

}  // namespace
