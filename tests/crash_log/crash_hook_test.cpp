// Real faults in a child process with the crash hook installed.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_log/crash_record.hpp"
#include "run_program.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempFolder;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> entry_names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// WTERMSIG has a meaning only once WIFSIGNALED holds, hence the order. An ordinary exit, such as
// the helper's 3 after no fault, does not count.
bool ended_by_abort(const ProgramRun& run) { return WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGABRT; }

// The default handler's report: thread name, source position and message.
struct PanicLine {
  std::string thread;
  std::string position;
  std::string message;
};

// all_of is true for an empty range, so empty text is turned away first. Signs and spaces fail
// too.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "file:line:column"
bool is_position(std::string_view text) {
  // Searches from the right, so a colon inside the file's path does no harm: "a:b.cpp:12:5" gives
  // line "12" and column "5".
  const std::size_t column = text.rfind(':');
  if (column == std::string_view::npos) return false;
  // If the only colon is at index 0, column - 1 wraps to the largest value and the same colon is
  // found again; line > 0 then rejects the text, as it does any empty file name.
  const std::size_t line = text.rfind(':', column - 1);
  return line != std::string_view::npos && line > 0 && all_digits(text.substr(line + 1, column - line - 1)) &&
         all_digits(text.substr(column + 1));
}

// Takes the whole error output as exactly one report, "thread 'NAME' panicked at
// FILE:LINE:COLUMN:", a newline, the message and a final newline. Anything before or after it
// gives nullopt, so a parsed result also proves that nothing else was printed.
std::optional<PanicLine> parse_panic(const std::string& err) {
  static const std::string lead = "thread '";
  static const std::string middle = "' panicked at ";
  if (!err.starts_with(lead) || !err.ends_with("\n")) return std::nullopt;
  const std::size_t quote = err.find(middle, lead.size());
  // The first colon followed by a newline ends the position, because the colons inside a position
  // are followed by digits.
  const std::size_t line_end = err.find(":\n");
  if (quote == std::string::npos || line_end == std::string::npos || line_end < quote) return std::nullopt;
  PanicLine panic;
  panic.thread = err.substr(lead.size(), quote - lead.size());
  panic.position = err.substr(quote + middle.size(), line_end - quote - middle.size());
  // Skips the two bytes of ":\n" and leaves out the final newline, three bytes in all. For an
  // empty message the output may end right at ":\n"; the count then wraps to the maximum and
  // substr still returns empty text.
  panic.message = err.substr(line_end + 2, err.size() - line_end - 3);
  // A line break inside the message would mean a second report or other output, so it is refused.
  if (!is_position(panic.position) || panic.message.find('\n') != std::string::npos) return std::nullopt;
  return panic;
}

// Runs the helper in a child process and inspects the folder it leaves behind. fault() has to come
// before new_record_text(), which checks the file's stamp against the clock readings that fault()
// took.
class CrashHookTest : public testing::Test {
 protected:
  // Missing parents of the crash folder are created by the hook.
  fs::path crash_dir() const { return temp_.path() / "data" / "crash-logs"; }

  // A version of nullopt drops the last argument, and the helper then leaves its app version
  // unset. The clock is read just before and just after the run, to bound the stamp of the crash
  // file.
  ProgramRun fault(const std::string& how, std::optional<std::string> version = "1.0.23") {
    std::vector<std::string> argv{CRASH_HELPER, how, crash_dir().string()};
    if (version) argv.push_back(*version);
    before_ms_ = support::system_clock().unix_ms();
    ProgramRun run = run_program(argv);
    after_ms_ = support::system_clock().unix_ms();
    return run;
  }

  // The one new crash file: checks its name and returns its text.
  std::string new_record_text(const std::set<std::string>& before = {}) {
    // Names in `before` were there ahead of the fault and are passed over; exactly one other name
    // must remain.
    std::vector<std::string> added;
    for (const auto& name : entry_names(crash_dir())) {
      if (!before.contains(name)) added.push_back(name);
    }
    EXPECT_EQ(added.size(), 1u);
    // ASSERT macros work only in functions returning void, so this one records the failure and
    // returns empty text instead of indexing an empty list.
    if (added.size() != 1) return {};
    const std::string& name = added[0];
    // "crash-" takes 6 bytes and ".json" 5, so 11 bytes are not digits: "crash-7.json" has 12
    // bytes and leaves "7".
    const std::string number = name.substr(6, name.size() - 11);
    EXPECT_TRUE(name.starts_with("crash-") && name.ends_with(".json") && all_digits(number) && number[0] != '0')
        << name;
    // stoll throws on text that does not start with a number, so a bad name ends the check here.
    if (!all_digits(number)) return {};
    const std::int64_t ms = std::stoll(number);
    EXPECT_GE(ms, before_ms_);
    EXPECT_LE(ms, after_ms_);
    // Kept so that a test can compare the record's own time with the time in the file name.
    stamp_ms_ = ms;
    return read_all(crash_dir() / added[0]);
  }

  TempFolder temp_{"crash-hook"};
  std::int64_t before_ms_ = 0;
  std::int64_t after_ms_ = 0;
  std::int64_t stamp_ms_ = 0;
};

struct FaultCase {
  std::string how;
  std::string thread;
  std::string message;  // as recorded
  std::string reported;  // as the default handler writes it; empty: the recorded message

  // gtest calls this to describe a parameter; printing the short name keeps messages of up to
  // 70,000 bytes out of the test output.
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.how; }
};

// The helper's 70,000-byte message: its two-byte "é" takes bytes 65535 and 65536.
std::string straddling_message() {
  // Has to equal the helper's message byte for byte, since the reported text is compared with it:
  // 65535 + 2 + 4463 bytes make 70,000.
  std::string message(65535, 'a');
  message += "\xC3\xA9";
  message.append(70000 - message.size(), 'b');
  return message;
}

class FaultKinds : public CrashHookTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultKinds, WritesOneCompleteRecordAndPassesTheFaultOn) {
  const FaultCase& c = GetParam();
  // Each case is a process of its own, as the fault ends it.
  const ProgramRun run = fault(c.how);
  EXPECT_TRUE(ended_by_abort(run)) << "wait status " << run.wait_status;

  const auto panic = parse_panic(run.err);
  ASSERT_TRUE(panic.has_value()) << run.err.substr(0, 300);
  EXPECT_EQ(panic->thread, c.thread);

  const std::string text = new_record_text();
  // ordered_json keeps the keys as they stand in the text, so the list below shows the order in
  // the file itself.
  const auto ordered = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "device", "exception", "kind", "message", "process", "stack",
                                            "thread", "type"}));
  const support::Json record = support::Json::parse(text);
  // Compact, with the keys of every object in byte order.
  EXPECT_EQ(support::dump_compact(record), text);

  // A stamp of 1741944413589 splits into 1741944413 seconds and 589 milliseconds. File name and
  // "at" must come from one clock reading, or they could differ by a millisecond.
  EXPECT_EQ(record["at"], crash_log::format_crash_at({stamp_ms_ / 1000, static_cast<std::uint32_t>(stamp_ms_ % 1000)}));
  EXPECT_EQ(record["device"], (support::Json{{"appVersion", "1.0.23"}, {"osRelease", "linux x86_64"}}));
  EXPECT_EQ(record["exception"], "panic");
  EXPECT_EQ(record["kind"], "native");
  // Compared as booleans: a failure would print up to 70,000 bytes.
  EXPECT_TRUE(record["message"] == c.message) << record["message"].get_ref<const std::string&>().size();
  // The two texts may differ: the long message is cut in the record but reported whole, and a
  // thrown 42 is recorded as "panic" but reported as "Box<dyn Any>".
  EXPECT_TRUE(panic->message == (c.reported.empty() ? c.message : c.reported)) << panic->message.size();
  EXPECT_EQ(record["process"], "crash_helper");
  EXPECT_EQ(record["thread"], c.thread);
  EXPECT_EQ(record["type"], "native_panic");

  // The fault's position, then the frames from the hook's own outwards, with
  // names and source lines; the frame that raised the fault is among them.
  const std::string stack = record["stack"];
  // The stack opens with the same position that the default handler printed, followed directly by
  // frame 0.
  const std::string head = "at " + panic->position + "\n   0: ";
  ASSERT_EQ(stack.substr(0, head.size()), head);
  // From the end of the head to the next newline stands the name of frame 0, which must be the
  // hook's own function.
  EXPECT_NE(stack.substr(head.size(), stack.find('\n', head.size()) - head.size()).find("write_crash_log"),
            std::string::npos)
      << stack.substr(0, 400);
  // Only the file is looked for among the frames, not the line.
  const std::string fault_file = panic->position.substr(0, panic->position.find(':'));
  EXPECT_NE(stack.find("\n             at " + fault_file + ":"), std::string::npos) << stack;
  EXPECT_LE(stack.size(), crash_log::kMaxRecordText);
}

// An empty last field means that the message is reported just as it is recorded. "exact" has 65536
// bytes, the most a record keeps, and so stays whole, while "long" loses its last kept character
// and ends at 65535.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultKinds,
    testing::Values(FaultCase{"main", "main", "boom on the main thread", ""},
                    FaultCase{"named", "till-printer", "boom on a named thread", ""},
                    FaultCase{"unnamed", "unnamed", "boom on an unnamed thread", ""},
                    // A payload that is no text.
                    FaultCase{"payload", "unnamed", "panic", "Box<dyn Any>"},
                    // 70,000 bytes with a two-byte character over byte 65536: cut before it.
                    FaultCase{"long", "main", std::string(65535, 'a'), straddling_message()},
                    FaultCase{"exact", "main", std::string(65536, 'x'), ""}),
    [](const testing::TestParamInfo<FaultCase>& info) {
      // gtest allows only letters, digits and underscores in a parameter's name.
      std::string name = info.param.how;
      std::ranges::replace(name, '-', '_');
      return name;
    });

TEST_F(CrashHookTest, WithoutVersionTheDeviceHoldsNull) {
  const ProgramRun run = fault("main", std::nullopt);
  EXPECT_TRUE(ended_by_abort(run));
  const support::Json record = support::Json::parse(new_record_text());
  // The key stays in the record with null as its value; it is not left out.
  EXPECT_EQ(record["device"], (support::Json{{"appVersion", nullptr}, {"osRelease", "linux x86_64"}}));
}

TEST_F(CrashHookTest, WithoutCrashFolderNothingIsWrittenAndTheFaultIsReported) {
  const ProgramRun run = run_program({CRASH_HELPER, "main", "-", "1.0.23"});
  EXPECT_TRUE(ended_by_abort(run));
  EXPECT_TRUE(parse_panic(run.err).has_value()) << run.err;
  // Not even the parent folder "data" may appear.
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(CrashHookTest, AFaultBeforeTheEventLoopNamesTheMainThread) {
  // The helper raises this fault before it sets the crash folder, so the path given here is not
  // used.
  const ProgramRun run = run_program({CRASH_HELPER, "early", crash_dir().string(), "1.0.23"});
  EXPECT_TRUE(ended_by_abort(run));
  const auto panic = parse_panic(run.err);
  ASSERT_TRUE(panic.has_value()) << run.err;
  EXPECT_EQ(panic->thread, "main");
  EXPECT_EQ(panic->message, "boom before the event loop");
  // The crash hook is not installed yet.
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// The helper's latch releases both threads together, so either may win. The test therefore fixes
// no message: it asks for one file and one report, and that both tell of the same fault.
TEST_F(CrashHookTest, TwoFaultsAtOnceLeaveOneCompleteRecord) {
  const ProgramRun run = fault("two-threads");
  EXPECT_TRUE(ended_by_abort(run));
  const auto panic = parse_panic(run.err);
  ASSERT_TRUE(panic.has_value()) << run.err;
  const support::Json record = support::Json::parse(new_record_text());
  EXPECT_EQ(record["message"], panic->message);
}

TEST_F(CrashHookTest, AFaultInsideTheKeptHandlerEndsTheProcessWithoutRecursion) {
  const ProgramRun run = fault("handler-faults");
  EXPECT_TRUE(ended_by_abort(run));
  // Compared whole, so a further report or a deeper fault would fail the test.
  EXPECT_EQ(run.err, "fault while handling a fault: fault in the kept handler\n");
  const support::Json record = support::Json::parse(new_record_text());
  // The record tells of the first fault, not of the one raised while handling it.
  EXPECT_EQ(record["message"], "boom on the main thread");
}

struct CutCase {
  std::string label;
  std::vector<std::string> files;    // present before the fault
  std::vector<std::string> folders;  // present before the fault
  std::set<std::string> deleted;     // expected to be gone afterwards
  bool new_file_stays;

  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }
};

class FolderCut : public CrashHookTest, public testing::WithParamInterface<CutCase> {};

// Byte order matches number order only while the digit count stays the same. Ten names from
// 9999999999990 end at 9999999999999, still 13 digits.
std::vector<std::string> numbered(std::int64_t first, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("crash-" + std::to_string(first + i) + ".json");
  return names;
}

// Appends the lists in the order given. A bare braced list has no type to deduce, so a caller
// spells out std::vector.
template <class... Lists>
std::vector<std::string> joined(Lists... lists) {
  std::vector<std::string> all;
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

TEST_P(FolderCut, KeepsTheTenGreatestNames) {
  const CutCase& c = GetParam();
  fs::create_directories(crash_dir());
  for (const auto& name : c.files) std::ofstream(crash_dir() / name) << "{}";
  for (const auto& name : c.folders) fs::create_directory(crash_dir() / name);
  // Must be read before the fault: the new file is recognised only by its absence from this set.
  const std::set<std::string> before = entry_names(crash_dir());

  const ProgramRun run = fault("main");
  EXPECT_TRUE(ended_by_abort(run));

  const std::set<std::string> after = entry_names(crash_dir());
  std::set<std::string> expected;
  // set_difference needs both inputs sorted, which std::set guarantees.
  std::ranges::set_difference(before, c.deleted, std::inserter(expected, expected.end()));
  if (c.new_file_stays) {
    // Called only when the new file should survive, because it fails when no new name is found.
    EXPECT_FALSE(new_record_text(before).empty());
    // The new name depends on the clock, so it is taken over from the folder; the call above has
    // checked that there is just one.
    for (const auto& name : after) {
      if (!before.contains(name)) expected.insert(name);
    }
  }
  EXPECT_EQ(after, expected);
}

// The limit counts the new file. Nine files and the new one make ten, so nothing goes; ten make
// eleven and lose one; eleven make twelve and lose two. With the undeletable folder, eleven
// entries remain.
INSTANTIATE_TEST_SUITE_P(
    Cuts, FolderCut,
    testing::Values(
        // 11 entries beforehand: the dot-file and crash-0.json sort first and go.
        CutCase{"eleven", joined(std::vector<std::string>{".hidden", "crash-0.json"}, numbered(1700000000001, 9)), {},
                {".hidden", "crash-0.json"}, true},
        CutCase{"nine", numbered(1700000000001, 9), {}, {}, true},
        CutCase{"ten", numbered(1700000000001, 10), {}, {"crash-1700000000001.json"}, true},
        // A folder sorting first cannot be deleted as a file; nothing else goes in its place.
        CutCase{"folder_first", numbered(1700000000001, 9), {"a-folder"}, {}, true},
        // The clock was set back: the new file sorts below the ten greatest and is cut itself.
        CutCase{"clock_set_back", numbered(9999999999990, 10), {}, {}, false}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.label; });

}  // namespace
