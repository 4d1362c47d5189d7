/*
 * Checks how a print job is handed to `lp`, how a failed run becomes a sentence for the user, and
 * how the job title is built. The FakeLp tests put a shell script named `lp` first on PATH, call
 * run_lp or print_pdf_blocking, then read back the files that the script left in a temporary
 * folder. The script takes its orders from FAKE_LP_ variables, so a test sets them before the
 * call. The phrase table and the plain title tests call their functions directly and start no
 * `lp`.
 */
#include "system_printing/lp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system_printing/pdf_print.hpp"
#include "system_printing/product_name.hpp"
#include "temp_folder.hpp"

namespace system_printing {
namespace {

namespace fs = std::filesystem;

// A stand-in for `lp` that records its arguments, environment, open
// descriptors and standard input, then complains as told.
constexpr const char* kFakeLp = R"(#!/bin/sh
dir="$FAKE_LP_DIR"
printf '%s\n' "$@" > "$dir/args"
printf 'LC_ALL=%s\nMARK=%s\n' "$LC_ALL" "$FAKE_LP_MARK" > "$dir/env"
ls /proc/$$/fd > "$dir/fds"
case "$FAKE_LP_MODE" in
  slow)
    # Fill the standard error pipe before reading anything, then read slowly.
    head -c 300000 /dev/zero | tr '\0' 'x' >&2
    i=0
    while [ $i -lt 40 ]; do
      dd bs=524288 count=1 iflag=fullblock 2>/dev/null >> "$dir/job"
      sleep 0.02
      i=$((i+1))
    done
    cat >> "$dir/job" ;;
  early)
    dd bs=10 count=1 2>/dev/null > "$dir/job"
    exit 0 ;;
  *)
    cat > "$dir/job" ;;
esac
printf '%s' "$FAKE_LP_STDERR" >&2
exit ${FAKE_LP_EXIT:-0}
)";

// Gives an empty string when the file cannot be opened, so a missing record shows up as a failed
// comparison, not as an error here.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class FakeLp : public testing::Test {
 protected:
  // The script's folder goes in front of the old PATH instead of replacing it, because the script
  // itself needs `cat`, `dd`, `head` and others. The mode, message and exit status are cleared
  // here since TearDown restores PATH alone.
  void SetUp() override {
    bin_ = folder_.path() / "bin";
    fs::create_directory(bin_);
    {
      // The inner block closes the stream before any test runs the script: the text must be
      // flushed, and Linux can refuse to execute a file still open for writing.
      std::ofstream script(bin_ / "lp");
      script << kFakeLp;
    }
    fs::permissions(bin_ / "lp", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("FAKE_LP_DIR", folder_.path().c_str(), 1);
    ::unsetenv("FAKE_LP_MODE");
    ::unsetenv("FAKE_LP_STDERR");
    ::unsetenv("FAKE_LP_EXIT");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // One element per line, as the script prints one argument per line; an argument holding a
  // newline would come back as two.
  std::vector<std::string> recorded_arguments() {
    std::vector<std::string> out;
    std::ifstream in(folder_.path() / "args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string recorded(const char* name) { return read_text(folder_.path() / name); }

  testing_support::TempFolder folder_;
  fs::path bin_;
  std::string saved_path_;
};

TEST_F(FakeLp, HandsTheJobOverWithTheCLocale) {
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("FAKE_LP_MARK", "kept", 1);
  // A descriptor that a careless spawn would hand to the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // dup2 clears close-on-exec on the copy, so 57 reaches the child unless run_lp closes it. A
  // fixed number is easy to look for in the script's list.
  ASSERT_GE(::dup2(leaked, 57), 0);
  auto done = run_lp({"-d", "Kitchen", "-o", "raw", "-t", "Receipt"}, bytes_of("\x1b@hello"), "\"Kitchen\"");
  ::close(57);
  ::close(leaked);
  ::unsetenv("LC_ALL");
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-d", "Kitchen", "-o", "raw", "-t", "Receipt"}));
  EXPECT_EQ(recorded("env"), "LC_ALL=C\nMARK=kept\n");
  EXPECT_EQ(recorded("job"), "\x1b@hello");
  // The list comes from `ls` on the shell's own fd folder, so each word is one descriptor number.
  std::istringstream fds(recorded("fds"));
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, "57");
}

TEST_F(FakeLp, ComplaintsBecomeSentences) {
  ::setenv("FAKE_LP_EXIT", "1", 1);
  ::setenv("FAKE_LP_STDERR", "lp: The printer or class does NOT EXIST.\n", 1);
  // The message mixes letter cases, so this also needs the match to ignore case.
  EXPECT_EQ(run_lp({"-d", "Bar"}, bytes_of("x"), "\"Bar\"").error(),
            "The printer \"Bar\" was not found on this computer \u2014 pick another printer in printer settings.");
  ::setenv("FAKE_LP_STDERR", "lp: Error - No default destination.\n", 1);
  EXPECT_EQ(run_lp({"-t", "Document"}, bytes_of("x"), kDefaultPrinterLabel).error(),
            "This computer has no default printer \u2014 pick a printer in printer settings.");
  ::setenv("FAKE_LP_STDERR", "", 1);
  ::setenv("FAKE_LP_EXIT", "3", 1);
  // With nothing on standard error, the exit status alone must produce the general sentence, with
  // the label put in as given.
  EXPECT_EQ(run_lp({"-t", "Document"}, bytes_of("x"), kDefaultPrinterLabel).error(),
            "Could not send the job to the default printer \u2014 check the printer is connected and turned on.");
}

TEST_F(FakeLp, EarlyEndOfInputIsAFailureEvenWithExitZero) {
  ::setenv("FAKE_LP_MODE", "early", 1);
  // 1 MiB is far more than a pipe normally holds. The script reads 10 bytes and exits with 0, so
  // the rest cannot be delivered; a short job could vanish into the pipe buffer unnoticed.
  const std::vector<std::uint8_t> job(1 << 20, 'a');
  EXPECT_EQ(run_lp({"-d", "Bar"}, job, "\"Bar\"").error(),
            "Could not send the job to \"Bar\" \u2014 check the printer is connected and turned on.");
}

TEST_F(FakeLp, SlowReaderOfALargeDocumentDoesNotDeadlock) {
  ::setenv("FAKE_LP_MODE", "slow", 1);
  // The script's 40 reads of 524288 bytes add up to exactly these 20 MiB. Before them it writes
  // 300000 bytes to standard error, more than a pipe normally holds, so the caller must drain that
  // pipe while it still has the job to write.
  std::vector<std::uint8_t> pdf(20 * 1024 * 1024);
  // The first term repeats every 256 bytes; the second shifts it by one every 4096. Byte 0 is 0
  // and byte 4096 is 1, so neighbouring blocks that change places are noticed.
  for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  auto done = print_pdf_blocking(std::string("Office"), pdf);
  ASSERT_TRUE(done.has_value()) << done.error();
  const std::string job = recorded("job");
  // Must stop the test on a mismatch, since the comparison below reads as many bytes from job as
  // pdf has.
  ASSERT_EQ(job.size(), pdf.size());
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise compare as a
  // negative number.
  EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), job.begin(), [](std::uint8_t a, char b) {
    return a == static_cast<std::uint8_t>(b);
  }));
  // The title is the bare "Document" only while no product name is set in this process.
  EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-d", "Office", "-t", "Document"}));
}

TEST_F(FakeLp, PdfWithoutAQueueGoesToTheDefault) {
  ASSERT_TRUE(print_pdf_blocking(std::nullopt, bytes_of("%PDF-1.4")).has_value());
  EXPECT_EQ(recorded_arguments(), (std::vector<std::string>{"-t", "Document"}));
}

TEST_F(FakeLp, QueueNameWithNulIsNotFoundWithoutRunningLp) {
  using namespace std::string_literals;
  // A program argument ends at its first NUL, so `lp` would see "Bar", possibly a different, real
  // queue. The s suffix keeps the bytes after the NUL in both strings.
  EXPECT_EQ(print_pdf_blocking("Bar\0Other"s, bytes_of("%PDF")).error(),
            "The printer \"Bar\0Other\" was not found on this computer \u2014 pick another printer in printer settings."s);
  // The script writes this file before anything else, so its absence shows that `lp` was not
  // started.
  EXPECT_FALSE(fs::exists(folder_.path() / "args"));
}

TEST_F(FakeLp, MissingLpMeansNoPrintingService) {
  // PATH is cut down to the emptied folder as well, or the machine's own `lp` would be found.
  fs::remove(bin_ / "lp");
  ::setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(run_lp({"-d", "Bar"}, bytes_of("x"), "\"Bar\"").error(),
            "Could not print \u2014 the system printing service (CUPS) is not available.");
}

struct PhraseCase {
  const char* error_output;
  // Puts "-d" among the arguments, which changes how "No such file or directory" is read: a
  // missing queue with it, a general failure without it.
  bool names_queue;
  const char* sentence;
};

// GoogleTest finds this through the argument's namespace and shows the message text in place of
// the struct's raw bytes.
void PrintTo(const PhraseCase& c, std::ostream* os) { *os << c.error_output << (c.names_queue ? " (-d)" : ""); }

class LpPhrases : public testing::TestWithParam<PhraseCase> {};

TEST_P(LpPhrases, PickTheFirstRuleThatApplies) {
  std::vector<std::string> arguments{"-t", "Receipt"};
  if (GetParam().names_queue) arguments = {"-d", "Q", "-t", "Receipt"};
  EXPECT_EQ(lp_failure_sentence(GetParam().error_output, arguments, "\"Q\""), GetParam().sentence);
}

constexpr const char* kNotFound =
    "The printer \"Q\" was not found on this computer \u2014 pick another printer in printer settings.";
constexpr const char* kNoDefault = "This computer has no default printer \u2014 pick a printer in printer settings.";
constexpr const char* kCouldNotSend =
    "Could not send the job to \"Q\" \u2014 check the printer is connected and turned on.";

// Several rows fix the order of the rules: "no default destination; not found" fits two of them
// and must give the not-found sentence. The row with \xff\xfe checks that malformed UTF-8 still
// ends in a sentence.
INSTANTIATE_TEST_SUITE_P(
    Table, LpPhrases,
    testing::Values(PhraseCase{"lp: The printer or class does not exist.", true, kNotFound},
                    PhraseCase{"Destination Not Found", false, kNotFound},
                    PhraseCase{"lp: Unknown destination \"Q\".", true, kNotFound},
                    PhraseCase{"lp: No such file or directory", true, kNotFound},
                    PhraseCase{"lp: No such file or directory", false, kCouldNotSend},
                    // The Kelvin sign lower-cases to "k" under Unicode rules.
                    PhraseCase{"UN\u212aNOWN DESTINATION", false, kNotFound},
                    PhraseCase{"lp: Error - no default destination available.", false, kNoDefault},
                    PhraseCase{"no default destination; not found", false, kNotFound},
                    PhraseCase{"lp: \xff\xfe Printer is busy", true, kCouldNotSend},
                    PhraseCase{"", true, kCouldNotSend}));

TEST(JobTitle, WithoutAProductNameCapitalisesTheWord) {
  // A name made only of white space, here with an ideographic space, counts as no name.
  for (std::string_view none : {"", " \u3000 "}) {
    EXPECT_EQ(job_title(none, "receipt"), "Receipt");
    EXPECT_EQ(job_title(none, "document"), "Document");
    // The first letter takes two bytes in UTF-8, so upper-casing only the first byte or only ASCII
    // would fail here.
    EXPECT_EQ(job_title(none, "ärger"), "Ärger");
  }
}

TEST(JobTitle, StartsWithTheTrimmedProductName) {
  EXPECT_EQ(job_title("  Orlenta POS \u3000", "receipt"), "Orlenta POS receipt");
  EXPECT_EQ(job_title("Orlenta POS", "document"), "Orlenta POS document");
}

// The product name is write-once for the whole process, so it is set in a child.
TEST(JobTitleDeathTest, TakesTheProductNameSetDuringSetup) {
  // The child leaves through _Exit, which skips destructors and exit handlers; standard error is
  // unbuffered, so the title still gets out. The brackets show stray blanks at either end and are
  // escaped because the pattern is a regular expression.
  EXPECT_EXIT(
      {
        product_name.set(" Orlenta POS ");
        std::fprintf(stderr, "title=[%s]\n", job_title("receipt").c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "title=\\[Orlenta POS receipt\\]");
}

}  // namespace
}  // namespace system_printing
