// crash_log_take and machine_id through the headless driver, with the
// application data folder in a temporary folder.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "machine_id/machine_id.hpp"
#include "run_program.hpp"
#include "support/json.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using support::Json;

// The bundle identifier the application data folder is named after.
constexpr const char* kIdentifier = "com.orlenta.posapp";

// Each test has its own temporary data folder. Each drive() call starts a new driver process on
// that same folder, so a test can see what one process leaves for the next.
class CrashCommandsTest : public testing::Test {
 protected:
  fs::path crash_dir() const { return temp_.path() / kIdentifier / "crash-logs"; }

  // Runs the driver over `calls` (one JSON object each) and returns its
  // replies by id.
  std::map<int, Json> drive(const std::vector<Json>& calls) {
    std::string input;
    for (const Json& call : calls) input += call.dump() + "\n";
    const auto run = testing_support::run_program({ORLENTA_HEADLESS}, {"XDG_DATA_HOME=" + temp_.path().string()}, input);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run.wait_status, 0) << run.err;
    std::map<int, Json> replies;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const Json reply = Json::parse(line);
      // Output lines without an id are not replies and are skipped.
      if (reply.contains("id")) replies[reply["id"].get<int>()] = reply;
    }
    return replies;
  }

  static Json call(int id, const char* command) { return Json{{"id", id}, {"cmd", command}}; }
  static Json ok(int id, const Json& value) { return Json{{"id", id}, {"ok", true}, {"value", value}}; }

  testing_support::TempFolder temp_{"crash-commands"};
};

TEST_F(CrashCommandsTest, CrashLogTakeHandsOverEarlierRecordsOnce) {
  // The crash folder does not exist yet, and the answer must be an empty list, not an error.
  auto replies = drive({call(1, "crash_log_take")});
  EXPECT_EQ(replies[1], ok(1, Json::array()));

  fs::create_directories(crash_dir());
  // The later record is written first, so the expected order has to come from the numbers in the
  // names: 1741944400000 before 1741944413589.
  std::ofstream(crash_dir() / "crash-1741944413589.json") << R"({"message":"second"})";
  std::ofstream(crash_dir() / "crash-1741944400000.json") << R"({"message":"first"})";
  // Cut-off JSON: it must be missing from the reply, yet its file must be gone too, as the final
  // count of one leaves room just for notes.txt.
  std::ofstream(crash_dir() / "crash-1741944500000.json") << R"({"message")";
  std::ofstream(crash_dir() / "notes.txt") << "kept";

  Json with_arguments = call(2, "crash_log_take");
  with_arguments["args"] = Json{{"ignored", 1}};
  replies = drive({with_arguments, call(3, "crash_log_take")});
  EXPECT_EQ(replies[2], ok(2, Json::parse(R"([{"message":"first"},{"message":"second"}])")));
  EXPECT_EQ(replies[3], ok(3, Json::array()));
  EXPECT_TRUE(fs::exists(crash_dir() / "notes.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(crash_dir()), fs::directory_iterator()), 1);
}

TEST_F(CrashCommandsTest, MachineIdIsTheSameOnEveryCallAndInEveryProcess) {
  // A machine may give no identifier; the command must then answer with a null value.
  const auto expected = machine_id::read_platform_uuid();
  const Json value = expected ? Json(*expected) : Json();
  auto first = drive({call(1, "machine_id"), call(2, "machine_id")});
  auto second = drive({call(3, "machine_id")});
  EXPECT_EQ(first[1], ok(1, value));
  EXPECT_EQ(first[2], ok(2, value));
  EXPECT_EQ(second[3], ok(3, value));
}

}  // namespace
