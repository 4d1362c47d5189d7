/*
 * Derives the platform identifier from a machine id in three ways: directly from a string, from a
 * file in a temporary folder, and from the system's own paths in a forked child. The first and
 * last compare with the same fixed UUID, so the child's mounts must lead to the same result as the
 * plain derivation. The child reports by text on a pipe and by exit code, from which the parent
 * chooses between skip, failure and comparison.
 */
#include "machine_id/machine_id.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using machine_id::app_specific_uuid;
using machine_id::IdentifierSources;
using machine_id::read_platform_uuid;

// Computed independently: `openssl dgst -sha256 -mac HMAC -macopt hexkey:<key>`
// over the id, first 16 bytes, version 4 and variant bits set.
constexpr const char* kFixtureMachineId = "0123456789abcdef0123456789abcdef";
constexpr const char* kFixtureUuid = "b85423d2-d033-4bab-b20d-1a19fdd1cc4b";

// 8-4-4-4-12 lower-case hex digits, version 4, RFC 4122 variant.
bool is_version4_uuid(const std::string& text) {
  // The reads of positions 14 and 19 below rely on this length.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    // A dash anywhere but at the four places fails just as a missing one does.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Position 14 holds the version digit. Position 19 opens the fourth group, where the variant's
  // leading bits 10 leave only 8, 9, a or b.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

class MachineIdTest : public testing::Test {
 protected:
  IdentifierSources sources() const { return {temp_.path() / "machine-id"}; }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(temp_.path() / name, std::ios::binary) << bytes;
  }

  testing_support::TempFolder temp_{"machine-id"};
};

TEST(AppSpecificUuid, IsAStableVersion4UuidThatHidesTheMachineId) {
  EXPECT_EQ(app_specific_uuid(kFixtureMachineId), kFixtureUuid);
  const std::string other = app_specific_uuid("3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_TRUE(is_version4_uuid(kFixtureUuid));
  EXPECT_TRUE(is_version4_uuid(other)) << other;
  EXPECT_NE(other, kFixtureUuid);
}

TEST_F(MachineIdTest, IsTheDerivedIdentifierOfTheMachineId) {
  struct Case {
    const char* label;
    std::optional<std::string> machine;  // nothing: no such file
    std::optional<std::string> expected;
  };
  const std::string id = kFixtureMachineId;
  // Seven characters and a newline give nothing, so the newline does not count towards the minimum
  // of eight. In the last row the stray byte 0xFF counts as U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"one line", id + "\n", kFixtureUuid},
      {"white space around it", " " + id + " \n", kFixtureUuid},
      {"no machine id", std::nullopt, std::nullopt},
      {"machine id too short", "1234567\n", std::nullopt},
      {"machine id empty", "", std::nullopt},
      {"eight bytes are enough", "12345678", app_specific_uuid("12345678")},
      {"invalid UTF-8 is replaced", "abcdefgh\xFF", app_specific_uuid("abcdefgh\xEF\xBF\xBD")},
  };
  for (const Case& c : cases) {
    // The rows share one folder: without this, the row with no file would read the one left by the
    // row before it.
    fs::remove(temp_.path() / "machine-id");
    if (c.machine) put("machine-id", *c.machine);
    EXPECT_EQ(read_platform_uuid(sources()), c.expected) << c.label;
  }
}

TEST_F(MachineIdTest, AnUnreadableMachineIdGivesNothing) {
  // A folder in the file's place cannot be read as a file even by root, whom file permissions
  // would not stop.
  fs::create_directory(temp_.path() / "machine-id");
  EXPECT_EQ(read_platform_uuid(sources()), std::nullopt);
}

// Root may read the hardware UUID where other accounts may not: with one
// readable at its place the identifier is still the one every account gets.
// The fixtures are mounted over the system's files in a child process with
// a mount namespace of its own.
TEST_F(MachineIdTest, AReadableHardwareUuidDoesNotChangeTheIdentifier) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount fixtures over the system's identifier sources";
  put("machine-id", std::string(kFixtureMachineId) + "\n");
  const fs::path fixture = temp_.path() / "machine-id";
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Leaves by _exit, so the child runs none of the parent's destructors and does not remove the
    // temporary folder that the parent still uses.
    auto answer = [&](const std::string& text, int code) {
      [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
      ::_exit(code);
    };
    // Mounts made here must not reach the machine's own namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      answer("cannot make a private mount namespace", 2);
    }
    if (::mount("fixture", "/sys/class", "tmpfs", 0, nullptr) != 0) answer("cannot mount over /sys/class", 2);
    std::error_code ignored;
    fs::create_directories("/sys/class/dmi/id", ignored);
    std::ofstream("/sys/class/dmi/id/product_uuid") << "4C4C4544-0042-3510-8052-B4C04F4B4E32\n";
    ::chmod("/sys/class/dmi/id/product_uuid", 0444);
    if (::mount(fixture.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) != 0) {
      answer("cannot mount over /etc/machine-id", 2);
    }
    // Exits with 0 even when there is no identifier, so that the parent fails on the comparison
    // instead of skipping.
    answer(read_platform_uuid().value_or("(nothing)"), 0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // The read gives 0 only once every write end is closed, so the parent must have closed its own
  // before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  // Code 2 means that the mounts were refused, which says nothing about the identifier.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << text;
  EXPECT_EQ(text, kFixtureUuid);
}

}  // namespace
