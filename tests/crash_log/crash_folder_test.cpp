/*
 * Checks how crash files are listed, thinned out and handed over, using real files in a temporary
 * folder. The crash folder is not there at the start: the first put creates it, so a test that
 * puts nothing sees it missing. A test fills the folder, calls the function and compares names()
 * with the entries that should be left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "crash_log/crash_folder.hpp"
#include "crash_log/crash_take.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using crash_log::has_json_extension;
using crash_log::take_crash_records;
using support::Json;

TEST(HasJsonExtension, FollowsTheExtensionRule) {
  struct Case {
    const char* name;
    bool json;
  };
  // A leading dot belongs to the name, so ".json" has no extension while "..json" and ".a.json"
  // do. Only the text after the last dot counts, which rules out "crash.json.tmp", and its case
  // matters.
  const Case cases[] = {
      {"crash-1.json", true}, {"x.json", true},    {"a.b.json", true},  {"..json", true},
      {".a.json", true},      {".json", false},    {"json", false},     {"crash-1.JSON", false},
      {"crash.json.tmp", false}, {"crash.jsonx", false}, {"notes.txt", false}, {"crash.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_json_extension(c.name), c.json) << c.name;
}

class CrashFolderTest : public testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "crash-logs"; }

  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << bytes;
  }

  // Needs an existing folder, since this directory_iterator throws on a missing one.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) out.insert(entry.path().filename().string());
    return out;
  }

  testing_support::TempFolder temp_{"crash-folder"};
};

TEST_F(CrashFolderTest, EntryNamesSortAsBytesWithPrefixesFirst) {
  for (const char* name : {"crash-10.json", "crash-1.json", "crash-1", "\xC3\xA9", "Z", ".hidden"}) put(name, "");
  fs::create_directory(folder() / "sub");
  // "crash-1.json" comes before "crash-10.json" because '.' is 0x2E and '0' is 0x30. Folders are
  // listed like files.
  EXPECT_EQ(crash_log::sorted_entry_names(folder()),
            (std::vector<std::string>{".hidden", "Z", "crash-1", "crash-1.json", "crash-10.json", "sub", "\xC3\xA9"}));
  EXPECT_FALSE(crash_log::sorted_entry_names(temp_.path() / "missing").has_value());
}

TEST_F(CrashFolderTest, CutDeletesOnlyTheSmallestNamesBeyondTheKeptCount) {
  for (int i = 0; i < 4; ++i) put("crash-" + std::to_string(i) + ".json", "{}");
  crash_log::cut_to_greatest(folder(), 4);
  EXPECT_EQ(names().size(), 4u);
  crash_log::cut_to_greatest(folder(), 2);
  EXPECT_EQ(names(), (std::set<std::string>{"crash-2.json", "crash-3.json"}));
  // A folder that cannot be deleted as a file stays, and nothing goes in its place.
  fs::create_directory(folder() / "a");
  // Three entries with two to keep leave one surplus. "a" sorts first, so it alone is tried and
  // the count stays at three.
  crash_log::cut_to_greatest(folder(), 2);
  EXPECT_EQ(names(), (std::set<std::string>{"a", "crash-2.json", "crash-3.json"}));
}

TEST_F(CrashFolderTest, NoFolderHandsOverNothing) {
  // Taking must not create the folder either.
  EXPECT_EQ(take_crash_records(folder()), Json::array());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CrashFolderTest, HandsOverOldestFirstAndDeletes) {
  put("crash-1741944413589.json", R"({"message":"second","at":"2025-03-14T09:26:53.589Z"})");
  put("crash-1741944400000.json", " {\"message\":\"first\"}\n");
  put("crash-1741944499999.json", R"({"message":"third"})");
  // The files were put out of order. Their stamps have equally many digits, so byte order of the
  // names is also time order.
  EXPECT_EQ(take_crash_records(folder()), Json::parse(R"([{"message":"first"},
      {"at":"2025-03-14T09:26:53.589Z","message":"second"},{"message":"third"}])"));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(take_crash_records(folder()), Json::array());
}

TEST_F(CrashFolderTest, HandsOverWhatParsesAndDeletesEveryJsonFile) {
  put("crash-1.json", R"({"n":1})");                     // no crash record, handed over as it is
  put("crash-2.json", "");                              // empty
  put("crash-3.json", R"({"at":"2025-03-14T09:26)");    // cut short
  put("crash-4.json", R"({"a":1} trailing)");           // text after the value
  put("crash-5.json", "\"\xFF\"");                      // not UTF-8
  put("crash-6.json", std::string(crash_log::kMaxCrashFileBytes + 1, ' '));  // too large to read
  put("crash-7.JSON", R"({"n":7})");
  put("notes.txt", "keep");
  put(".json", "{}");
  fs::create_directory(folder() / "x.json");

  // Files 2 to 6 yield nothing but are deleted all the same, so bad content cannot come up again
  // at the next take. A folder with a matching name stays.
  EXPECT_EQ(take_crash_records(folder()), Json::parse(R"([{"n":1}])"));
  EXPECT_EQ(names(), (std::set<std::string>{".json", "crash-7.JSON", "notes.txt", "x.json"}));
  EXPECT_EQ(take_crash_records(folder()), Json::array());
}

}  // namespace
