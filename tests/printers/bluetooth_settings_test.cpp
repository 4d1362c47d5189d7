/*
 * Checks which settings tool gets started, with what arguments, and that its process is collected
 * afterwards. The fixture puts a folder of small shell scripts in place of PATH, and each script
 * appends a line to a shared log when it runs. A test adds its tools first, then makes the call,
 * then waits for the log to fill, since the call can return before the script has written. The
 * process id at the end of a log line is then looked up in /proc.
 */
#include "printers/bluetooth_settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_folder.hpp"

namespace printers {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoneStarts = "Could not open the Bluetooth settings \u2014 open them from the system settings.";

// Settings tools of our own, alone on PATH: each one notes its name, its
// arguments and its process id, and ends at once.
class FakeSettingsTools : public testing::Test {
 protected:
  // PATH is replaced, not extended, so tools installed on the machine cannot be found. The scripts
  // still run, because they name /bin/sh in full and use only shell built-ins.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", folder_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  void add_tool(const std::string& name, bool executable = true) {
    const fs::path tool = folder_.path() / name;
    // A start with the argument "bluetooth" logs "gnome-control-center bluetooth 1234". The stream
    // is a temporary, closed at the end of this statement, because Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(tool) << "#!/bin/sh\necho \"" << name << " $* $$\" >> '" << log().string() << "'\n";
    ::chmod(tool.c_str(), executable ? 0755 : 0644);
  }

  fs::path log() const { return folder_.path() / "started"; }

  // The log once it holds `lines` lines (or after 20 s).
  std::vector<std::string> started(std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> out;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each round reads the log again from its beginning, so lines from the round before must be
      // dropped.
      out.clear();
      std::ifstream in(log());
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  // True once the process is gone from /proc: ended and reaped (a zombie
  // stays listed until its parent collects it).
  static bool reaped(const std::string& pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists("/proc/" + pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The process id follows the last space, so arguments before it do not disturb the split.
  static std::string pid_of(const std::string& line) { return line.substr(line.rfind(' ') + 1); }
  static std::string command_of(const std::string& line) { return line.substr(0, line.rfind(' ')); }

  testing_support::TempFolder folder_;
  std::string saved_path_;
};

TEST_F(FakeSettingsTools, TheFirstThatStartsWinsAndIsReaped) {
  add_tool("gnome-control-center", /*executable=*/false);
  add_tool("blueman-manager");
  add_tool("blueberry");
  ASSERT_TRUE(open_bluetooth_settings_blocking().has_value());
  ASSERT_TRUE(open_bluetooth_settings_blocking().has_value());
  const auto lines = started(2);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // The trailing space is what the script's empty argument list leaves between the name and the
    // process id.
    EXPECT_EQ(command_of(line), "blueman-manager ");
    EXPECT_TRUE(reaped(pid_of(line))) << "process " << pid_of(line) << " left unreaped";
  }
}

TEST_F(FakeSettingsTools, TheDesktopsSettingsOpenOnTheirBluetoothPage) {
  add_tool("gnome-control-center");
  add_tool("blueman-manager");
  ASSERT_TRUE(open_bluetooth_settings_blocking().has_value());
  const auto lines = started(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(command_of(lines[0]), "gnome-control-center bluetooth");
  EXPECT_TRUE(reaped(pid_of(lines[0])));
}

TEST_F(FakeSettingsTools, NoneStarts) {
  add_tool("blueman-manager", /*executable=*/false);
  EXPECT_EQ(open_bluetooth_settings_blocking().error(), kNoneStarts);
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
}  // namespace printers
