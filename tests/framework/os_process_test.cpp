// The operating-system facts and the process service on the headless backend.

#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/services/os_service.hpp"
#include "framework/services/process_service.hpp"
#include "framework/services/window_state.hpp"
#include "headless_app.hpp"
#include "support/files.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;
using testing_support::TempHome;

// The value may be bare or in either kind of quotes, and blanks or a carriage return around the
// line are ignored. The key must match whole, so XVERSION_ID does not count, and an empty value is
// the same as none.
TEST(OsService, VersionIdOfAnOsReleaseFile) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"NAME=Fedora\nVERSION_ID=40\n", "40"},
      {"VERSION_ID='22.04'", "22.04"},
      {"  VERSION_ID=\"3.19.1\"  \r\n", "3.19.1"},
      {"NAME=Arch Linux\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\n", std::nullopt},
      {"XVERSION_ID=1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::os_release_version(c.text), c.version) << c.text;
}

TEST(OsService, FactsOfThisMachine) {
  fw::Builder builder;
  builder.service(std::make_unique<fw::OsService>());
  HeadlessApp running(std::move(builder));
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  // gethostname may leave a name that it cuts short without an end; the zeroed buffer and the size
  // less one keep the last byte zero.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

  auto value = [&](std::string command) {
    fw::Reply reply = running.call("main", "plugin:os|" + command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json);
  };
  EXPECT_EQ(value("platform"), "linux");
  // The expected value comes from the running kernel, so the test is not tied to one machine type.
  EXPECT_EQ(value("arch"), name.machine);
  EXPECT_EQ(value("hostname"), host);
  Json version = value("version");
  ASSERT_TRUE(version.is_string());
  EXPECT_FALSE(version.get<std::string>().empty());
}

// The window state service is there so that a test can see whether ending the run also saves the
// state.
fw::Builder process_builder() {
  fw::Builder builder;
  fw::WindowStateSettings settings;
  builder.service(std::make_unique<fw::WindowStateService>(settings));
  builder.service(std::make_unique<fw::ProcessService>());
  return builder;
}

TEST(ProcessService, ExitAnswersThenEndsTheRunTheNormalWay) {
  // Declared before the app, so it is destroyed after it and the folder outlasts the run.
  TempHome home;
  HeadlessApp running(process_builder());
  ASSERT_TRUE(running.window("main")->set_size(fw::Size{1111, 777}));
  fw::Reply reply = running.call("main", "plugin:process|exit", {{"code", 3}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // join() waits for the end of the run and gives its exit code. The state file is read only after
  // this, since it is written on the way out.
  EXPECT_EQ(running.join(), 3);
  EXPECT_FALSE(running.app().restart_requested());
  // The window state was saved on the way out, as at every end.
  auto saved = support::read_file_limited(home.data_dir("com.orlenta.test") / ".window-state.json", 1 << 16);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(Json::parse(*saved)["main"]["width"], 1111);
}

// 256 does not fit in eight bits and is refused, not wrapped to 0. A refused exit leaves the app
// running, so the call with -1 still gets its answer. A null code ends the run with 0.
TEST(ProcessService, ExitCodesAreZeroTo255) {
  TempHome home;
  {
    // The block ends this app before the next one starts on the same home folder.
    HeadlessApp running(process_builder());
    fw::Reply reply = running.call("main", "plugin:process|exit", {{"code", 256}});
    EXPECT_EQ(Json::parse(reply.json),
              "invalid args `code` for command `plugin:process|exit`: invalid value: integer `256`, expected u8");
    reply = running.call("main", "plugin:process|exit", {{"code", -1}});
    EXPECT_FALSE(reply.ok);
  }
  HeadlessApp running(process_builder());
  EXPECT_TRUE(running.call("main", "plugin:process|exit", {{"code", nullptr}}).ok);
  EXPECT_EQ(running.join(), 0);
}

// The exit code is 0, as after a plain exit, so only the flag tells the caller to start the
// program again.
TEST(ProcessService, RestartEndsTheRunAndAsksForANewStart) {
  TempHome home;
  HeadlessApp running(process_builder());
  EXPECT_EQ(running.call("main", "plugin:process|restart").json, "null");
  EXPECT_EQ(running.join(), 0);
  EXPECT_TRUE(running.app().restart_requested());
}

}  // namespace
