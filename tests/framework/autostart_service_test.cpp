/*
 * Checks how the autostart service turns start at login on and off through a desktop entry file.
 * Two tests call the text functions directly; the others send plugin commands through a headless
 * app and compare the replies with the file itself. The fixture points XDG_CONFIG_HOME at a folder
 * in a temporary home, so the entry lands there. That variable belongs to the whole process, so
 * tests of this fixture must not run side by side in one process.
 */
#include "framework/services/autostart_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "headless_app.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;
using testing_support::TempHome;

// Two layers of escaping stack up. A dollar sign gains a backslash for the quoted argument, then
// the string layer doubles that backslash; a backslash itself goes from one to two to four. A
// percent sign would start a field code, so it is doubled. A line break or an empty path gives
// nullopt.
TEST(Autostart, ExecArgumentsAreQuotedAndEscapedTwice) {
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/orlenta-pos", R"("/usr/bin/orlenta-pos")"},
      {"/opt/Orlenta POS/orlenta-pos", R"("/opt/Orlenta POS/orlenta-pos")"},
      // `"` `$` and backquote get a backslash, which the string escaping doubles.
      {R"(/opt/a"b$c`d/x)", R"("/opt/a\\"b\\$c\\`d/x")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%/x", R"("/opt/100%%/x")"},
      {"/opt/line\nbreak", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::desktop_exec_argument(c.path), c.exec) << c.path;
}

// Hidden=true under [Desktop Action x] leaves the entry on, since it belongs to another group. The
// X-GNOME line ends without a newline, so the last line must be read without one.
TEST(Autostart, TheDesktopsOwnSwitchesTurnAnEntryOff) {
  const std::string entry = "[Desktop Entry]\nType=Application\nName=X\nExec=x\n";
  EXPECT_TRUE(fw::desktop_entry_enabled(entry));
  EXPECT_FALSE(fw::desktop_entry_enabled(entry + "Hidden=true\n"));
  EXPECT_FALSE(fw::desktop_entry_enabled(entry + "X-GNOME-Autostart-enabled=false"));
  EXPECT_TRUE(fw::desktop_entry_enabled(entry + "Hidden=false\n"));
  EXPECT_TRUE(fw::desktop_entry_enabled(entry + "[Desktop Action x]\nHidden=true\n"));
}

class AutostartService : public testing::Test {
 protected:
  TempHome home;
  // Built from home, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::filesystem::path config = home.path() / "xdg-config";
  std::filesystem::path entry = config / "autostart" / "orlenta-pos.desktop";
  std::unique_ptr<HeadlessApp> running;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fw::Builder builder;
    builder.service(std::make_unique<fw::AutostartService>());
    fw::AppContext context = testing_support::test_context({testing_support::hidden_main()});
    context.package.name = "Orlenta POS";
    context.package.package_name = "orlenta-pos";
    running = std::make_unique<HeadlessApp>(std::move(builder), std::move(context));
  }
  void TearDown() override {
    // The app goes while the variable still names the temporary folder, and before home is
    // destroyed with the fixture.
    running.reset();
    ::unsetenv("XDG_CONFIG_HOME");
  }
  Json value(std::string command) {
    fw::Reply reply = running->call("main", "plugin:autostart|" + command);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json);
  }
};

TEST_F(AutostartService, EnableWritesAValidEntryAndDisableRemovesIt) {
  EXPECT_EQ(value("is_enabled"), false);
  EXPECT_EQ(value("disable"), nullptr) << "nothing to remove is no failure";
  EXPECT_EQ(value("enable"), nullptr);
  EXPECT_EQ(value("is_enabled"), true);

  auto text = support::read_file_limited(entry, 1 << 16);
  ASSERT_TRUE(text) << text.error();
  // The app runs in the test's own process, so the Exec line names the test binary.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(*text, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orlenta POS\nExec=\"" + exe +
                       "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  support::ChildRequest validate;
  validate.program = "desktop-file-validate";
  validate.arguments = {entry.string()};
  validate.keep_output = true;
  auto validated = support::run_child(validate);
  if (!validated) {
    ADD_FAILURE() << "desktop-file-validate (package desktop-file-utils) could not be started";
  } else {
    EXPECT_TRUE(validated->exited && validated->exit_code == 0) << validated->output << validated->error_output;
  }

  EXPECT_EQ(value("enable"), nullptr) << "enabling twice keeps one entry";
  EXPECT_EQ(value("disable"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(value("is_enabled"), false);
}

TEST_F(AutostartService, EnablesAtOnceAllSucceed) {
  // They would share the temporary file: one's rename would find it gone.
  std::vector<std::future<fw::Reply>> replies;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives each call a thread of its own; the default policy might put the calls
    // off until get() and run them one by one.
    replies.push_back(
        std::async(std::launch::async, [this] { return running->call("main", "plugin:autostart|enable"); }));
  }
  for (auto& reply : replies) {
    fw::Reply r = reply.get();
    EXPECT_TRUE(r.ok) << r.json;
  }
  EXPECT_EQ(value("is_enabled"), true);
}

TEST_F(AutostartService, AnEntryTheDesktopSwitchedOffIsNotEnabled) {
  std::filesystem::create_directories(entry.parent_path());
  // The unnamed stream closes at the end of the statement, so the text is written out before the
  // service is asked.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Orlenta POS\nExec=x\nHidden=true\n";
  EXPECT_EQ(value("is_enabled"), false);
  EXPECT_EQ(value("enable"), nullptr);
  EXPECT_EQ(value("is_enabled"), true);
}

TEST_F(AutostartService, AFolderThatCannotBeMadeIsReported) {
  std::filesystem::create_directories(config);
  // A plain file in the folder's place makes creating it fail for root too, which taking away
  // permissions would not.
  std::ofstream(config / "autostart") << "a file where the folder belongs";
  fw::Reply reply = running->call("main", "plugin:autostart|enable");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(Json::parse(reply.json)
                  .get<std::string>()
                  .starts_with("Could not turn on start at login: " + entry.string() + " could not be written"))
      << reply.json;
}

}  // namespace
