/*
 * Exercises whole-file reading and writing on real files in a temporary folder. Contents are
 * written with write_file_atomic or the plain put() and read back with read_file_limited, which
 * gives either the bytes or an error text. Failures are provoked with a missing folder, an
 * occupied target, too small a limit, a FIFO and a bad descriptor.
 */
#include "support/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using support::c_locale_error_text;
using support::read_file_limited;
using support::write_file_atomic;

class FilesTest : public testing::Test {
 protected:

  static void put(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testing_support::TempFolder folder_{"support-files"};
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path dir_ = folder_.path();
};

TEST_F(FilesTest, WriteFileAtomicCreatesAndReplacesWithoutLeavingTheTemporary) {
  const fs::path path = dir_ / "state.json";
  // Longer than the text that replaces it, so leftover bytes would show in the next read.
  ASSERT_TRUE(write_file_atomic(path, "first version, longer than the second").has_value());
  EXPECT_EQ(read_file_limited(path, 1024).value(), "first version, longer than the second");

  // The explicit length keeps the NUL: six letters, the NUL and 0xFF make 8 bytes.
  const std::string binary("second\0\xFF", 8);
  ASSERT_TRUE(write_file_atomic(path, binary).has_value());
  EXPECT_EQ(read_file_limited(path, 1024).value(), binary);

  ASSERT_TRUE(write_file_atomic(path, "").has_value());
  EXPECT_EQ(read_file_limited(path, 1024).value(), "");

  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  // Counting the entries also catches a temporary left under some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, WriteFileAtomicHandlesALargePayload) {
  std::string big(8 * 1024 * 1024 + 3, '\0');
  // i * 131 alone repeats every 256 bytes; adding i >> 9 makes neighbouring 512-byte blocks differ
  // (byte 0 is 0, byte 512 is 1), so swapped blocks are noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const fs::path path = dir_ / "big.bin";
  ASSERT_TRUE(write_file_atomic(path, big).has_value());
  EXPECT_EQ(read_file_limited(path, big.size()).value(), big);
}

TEST_F(FilesTest, WriteFileAtomicReportsTheFailingStepInEnglish) {
  const auto missing_folder = write_file_atomic(dir_ / "missing" / "state.json", "x");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(), "No such file or directory");

  // The rename fails when the target is a non-empty folder; the temporary
  // file must not be left behind.
  const fs::path target = dir_ / "occupied";
  fs::create_directories(target / "inside");
  const auto rename_failed = write_file_atomic(target, "x");
  ASSERT_FALSE(rename_failed.has_value());
  // The new file is not a folder but the target is, which rename() answers with EISDIR.
  EXPECT_EQ(rename_failed.error(), c_locale_error_text(EISDIR));
  EXPECT_FALSE(fs::exists(dir_ / "occupied.tmp"));
}

TEST(CLocaleErrorText, GivesTheEnglishSystemTexts) {
  EXPECT_EQ(c_locale_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(c_locale_error_text(EACCES), "Permission denied");
  EXPECT_EQ(c_locale_error_text(EBUSY), "Device or resource busy");
}

TEST_F(FilesTest, ReadFileLimitedEnforcesTheLimit) {
  const fs::path path = dir_ / "ten.bin";
  put(path, "0123456789");
  struct Case {
    std::size_t limit;
    bool accepted;
  };
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. SIZE_MAX catches a reader that
  // computes limit + 1, which would wrap to 0.
  const Case cases[] = {{0, false}, {9, false}, {10, true}, {11, true}, {SIZE_MAX, true}};
  for (const Case& c : cases) {
    const auto result = read_file_limited(path, c.limit);
    if (c.accepted) {
      ASSERT_TRUE(result.has_value()) << "limit " << c.limit << ": " << result.error();
      EXPECT_EQ(*result, "0123456789");
    } else {
      ASSERT_FALSE(result.has_value()) << "limit " << c.limit;
      EXPECT_EQ(result.error(), "file too large");
    }
  }
}

TEST_F(FilesTest, ReadFileLimitedRefusesWhatIsNotAReadableRegularFile) {
  const auto missing = read_file_limited(dir_ / "absent", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  EXPECT_FALSE(read_file_limited(dir_, 100).has_value());

  // Opening a FIFO for reading would wait for a writer; it must not.
  const fs::path fifo = dir_ / "fifo";
  // Mode 0600 lets the owner read it, so the refusal comes from the file type and not from
  // permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = read_file_limited(fifo, 100);
  ASSERT_FALSE(from_fifo.has_value());
  EXPECT_EQ(from_fifo.error(), "not a regular file");
}

TEST_F(FilesTest, ReadFileLimitedReadsFilesWhoseSizeIsNotKnownInAdvance) {
  // Files under /proc report size 0 but have content; the read must not stop
  // at the reported size.
  const auto status = read_file_limited("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_NE(status->find("Name:"), std::string::npos);
  // The limit has to hold for the bytes actually read, since a reported size of 0 would pass it.
  EXPECT_FALSE(read_file_limited("/proc/self/status", 8).has_value());
}

TEST_F(FilesTest, SyncHelpersReportFailure) {
  EXPECT_TRUE(support::sync_folder(dir_));
  EXPECT_FALSE(support::sync_folder(dir_ / "absent"));
  // -1 is not a valid descriptor, so there is nothing to sync.
  EXPECT_FALSE(support::full_sync(-1));
}

}  // namespace

