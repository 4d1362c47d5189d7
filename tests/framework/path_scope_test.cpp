/*
 * Checks how configured path entries become a scope and which paths that scope admits. The fixture
 * builds a folder tree in a temporary home and points the environment at it; read_path_scope turns
 * the JSON entries into patterns with the help of paths_, and check_path_scope gives back the
 * resolved path or a refusal. The environment belongs to the whole process, so SetUp saves what it
 * changes and TearDown puts it back.
 */
#include "framework/core/path_scope.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using support::Json;

// A temporary home folder with the application's data folder, Downloads and
// Documents in it.
class PathScopeTest : public ::testing::Test {
 protected:
  // The XDG variables are cleared because a value from the machine running the tests would lead
  // the folders away from the temporary home.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    data_ = home_.path() / ".local/share/id";
    fs::create_directories(data_ / "sub");
    fs::create_directories(home_.path() / "Downloads/a/b");
    fs::create_directories(home_.path() / "Downloads/.hidden");
    fs::create_directories(home_.path() / "Downloads/private");
    fs::create_directories(home_.path() / "Documents");
    for (const fs::path& file :
         {data_ / "orders.json", data_ / ".cookies", data_ / "sub/deep.json", home_.path() / "secret.txt"}) {
      std::ofstream(file) << "x";
    }
  }

  void TearDown() override {
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // A variable that was not set before has no saved entry, so the two that tests may leave set
    // are removed first.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  // If the entries do not read, the failure is recorded and an empty scope returned, which admits
  // nothing.
  fw::PathScope scope(std::vector<Json> allow, std::vector<Json> deny = {}) {
    auto read = fw::read_path_scope(fw::ScopeEntries{std::move(allow), std::move(deny)}, paths_);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : fw::PathScope{};
  }

  static Json path(const char* text) { return Json{{"path", text}}; }

  std::vector<std::pair<std::string, std::string>> saved_;
  testing_support::TempFolder home_;
  fs::path data_;
  // Built before SetUp changes the environment, so the tests rely on the variables being looked up
  // when a folder is asked for. With "id" as its name, $APPDATA is the folder in data_.
  fw::PathResolver paths_{"id"};
};

TEST_F(PathScopeTest, NamesAreMatchedAfterNormalisingAndResolvingLinks) {
  auto s = scope({path("$APPDATA"), path("$APPDATA/*"), path("$DOWNLOAD/**"), path("$DOCUMENT/*.txt")},
                 {path("$DOWNLOAD/private/**")});
  // Two links lead from the allowed data folder to places outside the scope, and the third from
  // Downloads to an allowed file. Only the target decides: data_/home-link/secret.txt resolves to
  // secret.txt in the home folder, which no pattern covers.
  fs::create_directory_symlink(home_.path(), data_ / "home-link");
  fs::create_symlink(home_.path() / "secret.txt", data_ / "secret-link");
  fs::create_symlink(data_ / "orders.json", home_.path() / "Downloads/orders-link");
  const fs::path& h = home_.path();
  struct Case {
    fs::path path;
    bool admitted;
  };
  // A single star covers one level, so "sub" is admitted and "sub/deep.json" is not; two stars
  // cover any depth and the folder itself. Stars do not match names that start with a dot, and a
  // denied pattern wins over an allowed one. A file need not exist to be admitted. In the last row
  // the length 31 keeps the text after the zero byte; without it the string would end at
  // "orders.json" and be admitted.
  const Case cases[] = {
      {data_, true},
      {data_ / "orders.json", true},
      {data_ / "new-file.json", true},
      {data_ / "sub", true},
      {data_ / "sub/deep.json", false},
      {data_ / ".cookies", false},
      {data_ / "sub/../orders.json", true},
      {data_ / "../id/orders.json", true},
      {data_ / "../../../secret.txt", false},
      {data_ / "home-link/secret.txt", false},
      {data_ / "secret-link", false},
      {h, false},
      {h / "secret.txt", false},
      {h / "Downloads/a/b/c.pdf", true},
      {h / "Downloads/a/b", true},
      {h / "Downloads", true},
      {h / "Downloads/.hidden/x", false},
      {h / "Downloads/private/x", false},
      {h / "Downloads/orders-link", true},  // it leads to an allowed file
      {h / "Documents/a.txt", true},
      {h / "Documents/a.pdf", false},
      {h / "Documents/x/a.txt", false},
      {fs::path("relative/orders.json"), false},
      {data_ / std::string("orders.json\0../../../secret.txt", 31), false},
  };
  for (const auto& c : cases) {
    auto checked = fw::check_path_scope(s, c.path);
    EXPECT_EQ(checked.has_value(), c.admitted) << c.path;
    if (!checked) {
      // The message names the path as the caller gave it, not the resolved one.
      EXPECT_EQ(checked.error(), "path not allowed on the configured scope: " + c.path.string());
    }
  }
  // The service works on the resolved path.
  EXPECT_EQ(*fw::check_path_scope(s, data_ / "sub/../orders.json"), fs::canonical(data_ / "orders.json"));
}

// The data folder is linked/share/id, which really is real-data/id. The pattern's folder is
// resolved as well as the path, so both spellings match.
TEST_F(PathScopeTest, AFolderReachedThroughALinkIsMatchedWhereItReallyIs) {
  testing_support::TempFolder elsewhere;
  fs::create_directories(elsewhere.path() / "real-data/id");
  fs::create_directories(home_.path() / "linked");
  fs::create_directory_symlink(elsewhere.path() / "real-data", home_.path() / "linked/share");
  ::setenv("XDG_DATA_HOME", (home_.path() / "linked/share").c_str(), 1);
  auto s = scope({path("$APPDATA/*")});
  EXPECT_TRUE(fw::check_path_scope(s, home_.path() / "linked/share/id/a.json"));
  EXPECT_TRUE(fw::check_path_scope(s, elsewhere.path() / "real-data/id/a.json"));
  // One level above the application's folder, so outside the pattern although the same link leads
  // there.
  EXPECT_FALSE(fw::check_path_scope(s, elsewhere.path() / "real-data/a.json"));
}

TEST_F(PathScopeTest, EntriesThatDoNotReadAreRefused) {
  // In turn: no object, a wrong key, a path that is no string, no folder variable, a name in the
  // wrong case, an empty name, a step upwards, and an unclosed character class.
  for (const Json& bad : {Json("$APPDATA"), Json{{"url", "$APPDATA"}}, Json{{"path", 1}}, path("/etc/*"),
                          path("$appdata/*"), path("$/x"), path("$APPDATA/../*"), path("$APPDATA/[a")}) {
    EXPECT_FALSE(fw::read_path_scope(fw::ScopeEntries{{bad}, {}}, paths_)) << bad;
  }
  // A folder that cannot be found allows nothing; denying it cannot be left out.
  auto s = fw::read_path_scope(fw::ScopeEntries{{path("$FONT/*"), path("$APPDATA/*")}, {}}, paths_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->allow.size(), 1u);
  EXPECT_FALSE(fw::read_path_scope(fw::ScopeEntries{{path("$APPDATA/*")}, {path("$FONT/*")}}, paths_));
  ::unsetenv("HOME");
  // Neither folder can be found without HOME, yet reading succeeds. The file checked below still
  // exists; it is refused because the allow list is empty.
  auto homeless = fw::read_path_scope(fw::ScopeEntries{{path("$APPDATA/*"), path("$DOWNLOAD")}, {}}, paths_);
  ASSERT_TRUE(homeless);
  EXPECT_TRUE(homeless->allow.empty());
  EXPECT_FALSE(fw::check_path_scope(*homeless, data_ / "orders.json"));
}

}  // namespace
