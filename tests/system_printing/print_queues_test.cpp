/*
 * Checks how the system's print queues are found and described: their names, the default, the kind
 * of connection and the paper width. Table tests feed text straight to the single parsers.
 * FakeCupsTools then runs the whole listing against scripts posing as `lpstat` and `lpoptions`,
 * which fixes the order and environment of the calls, and QueuesThroughCups repeats it against a
 * private scheduler. Results are compared as JSON text, so field order and left-out fields are
 * checked too.
 */
#include "system_printing/print_queues.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "printers/private_cups.hpp"
#include "printers/receipt_ppd.hpp"
#include "temp_folder.hpp"

namespace system_printing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotAvailable =
    "Could not list printers \u2014 the system printing service (CUPS) is not available.";

std::string json_of(const std::vector<SystemPrinter>& printers) { return support::json_text(printers); }

// The name and the default are gathered independently: a default line adds no queue, as the third
// case shows with an empty list and the default "Kitchen".
TEST(QueueListing, QueuesOnceInFirstSeenOrderAndOnlyTheLastDefault) {
  struct Case {
    const char* name;
    std::string_view output;
    std::vector<std::string> names;
    std::optional<std::string> default_destination;
  };
  // In the second case Bar appears twice and keeps its first place, so the names are Bar, Kitchen.
  // Words end at Unicode white space, which is why the no-break spaces around Nbsp are dropped,
  // while the malformed byte \xE9 stays in its name.
  const Case cases[] = {
      {"as lpstat prints it",
       "printer Kitchen is idle.  enabled since Mon 01 Jan 2024\n\tAlerts: none\n"
       "printer Bar disabled since Mon 01 Jan 2024 -\n\treason unknown\nsystem default destination: Bar\n",
       {"Kitchen", "Bar"},
       "Bar"},
      {"default first, a queue twice, trailing blanks and carriage returns",
       "system default destination: Kitchen \r\nprinter Bar is idle. \r\nprinter Kitchen is idle.\nprinter Bar now printing\n",
       {"Bar", "Kitchen"},
       "Kitchen"},
      {"a later default replaces an earlier one; an empty one changes nothing",
       "system default destination: Bar\nsystem default destination: Kitchen\nsystem default destination:   \n",
       {},
       "Kitchen"},
      {"no default", "printer Bar is idle.\nno system default destination\n", {"Bar"}, std::nullopt},
      {"prefixes match only at the start, in this letter case",
       " printer Indented is idle.\nPrinter Capital is idle.\nprinter\nprinter   \n  system default destination: X\n"
       "printerX is idle.\nprinter \u00A0Nbsp\u00A0is idle.\n",
       {"Nbsp"},
       std::nullopt},
      {"a malformed byte belongs to the word", "printer Caf\xE9 is idle.\n", {"Caf\xE9"}, std::nullopt},
      {"nothing", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueueListing listing = parse_queue_listing(c.output);
    EXPECT_EQ(listing.names, c.names);
    EXPECT_EQ(listing.default_destination, c.default_destination);
  }
}

TEST(DeviceForLine, SplitsAtTheFirstColonAndBlank) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    std::string_view line;
    std::optional<Pair> device;
  };
  const Case cases[] = {
      {"device for Counter: socket://192.168.1.50:9100", Pair{"Counter", "socket://192.168.1.50:9100"}},
      {"  device for  Bar Two :  usb://Maker/Model?serial=1 \r", Pair{"Bar Two", "usb://Maker/Model?serial=1"}},
      {"device for Q: ipp://h/printers/q: x", Pair{"Q", "ipp://h/printers/q: x"}},
      {"device for Q:socket://h", std::nullopt},
      {"device for : ", std::nullopt},  // the blank goes with the trim
      {"device for :  x", Pair{"", "x"}},
      {"Device for Q: usb://x", std::nullopt},
      {"system default destination: Q", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_device_for_line(c.line), c.device) << c.line;
}

TEST(ClassifyDeviceUri, FirstMatchingRuleDecides) {
  struct Case {
    std::string_view uri;
    std::optional<std::string_view> connection;
  };
  const Case cases[] = {
      {"usb://Maker/Model?serial=1", "usb"},
      {"  DIRECT USB://x ", "usb"},
      {"serial:/dev/ttyS0?baud=9600", "serial"},
      {"COM1:", "serial"},
      {"lpt1:", "serial"},
      {"bluetooth://00:11:22", "bluetooth"},
      {"BTH:x", "bluetooth"},
      {"dnssd://Printer._ipp._tcp.local./", "network"},
      {"socket://192.168.1.50:9100", "network"},
      {"ipps://h/ipp/print", "network"},
      {"lpd://h/queue", "network"},
      {"https://h/pdf", "network"},  // the network rule comes before "pdf"
      {"wsd:x", "network"},
      {"IP_192.168.1.50", "network"},
      {"\\\\server\\share", "network"},
      {"192.168.1.50", "network"},
      {"192", std::nullopt},
      {"file:///dev/null", "virtual"},
      {"cups-pdf:/", "virtual"},
      {"PORTPROMPT:", "virtual"},
      {"nul:", "virtual"},
      {"onenote:x", "virtual"},
      {"xps:x", "virtual"},
      {"smb://server/share", std::nullopt},
      {"beh:/1/3/5/socket://h", std::nullopt},
      {"  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_device_uri(c.uri), c.connection) << c.uri;
}

// An empty string and no value differ here: a lone star gives an empty name, while a line without
// a starred word gives none.
TEST(DefaultPageSize, TheStarredWordOfTheFirstPageSizeLine) {
  struct Case {
    std::string_view output;
    std::optional<std::string> name;
  };
  // The first line for the PageSize option settles the matter even when it yields nothing, so the
  // later "*A5" is not used. The star has to open a word: in "x*A4 *B5" the answer is B5.
  const Case cases[] = {
      {"ColorModel/Color Mode: *Gray\nPageSize/Media Size: A4 w164h2000 *w227h3276 Custom.WIDTHxHEIGHT\n",
       "w227h3276"},
      {"PageSize: *X80MM Letter", "X80MM"},
      {"PageSize/Media Size: *Roll\u00A0Paper\r\n", "Roll"},  // a no-break space ends the word
      {"PageSize/Media Size: *\n", ""},
      {"PageSize/Media Size: A4 Letter\nPageSize/Again: *A5\n", std::nullopt},
      {"PageSize/Media Size *A4\nPageSize: *A5\n", std::nullopt},
      {" PageSize/Media Size: *A4\n", std::nullopt},
      {"pagesize/Media Size: *A4\nPageRegion/Region: *A4\n", std::nullopt},
      {"PageSize/Media: Size: x*A4 *B5", "B5"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_default_page_size(c.output), c.name) << c.output;
}

// A width read from the name is mapped to a nominal roll: 48 to 60 gives 58, 70 to 82 gives 80,
// and 104 to 114 gives 112. Anything between or outside gives no value.
TEST(PaperWidth, RulesAndBuckets) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> mm;
  };
  // The number after "w" is in points, 72 to the inch: 227 * 25.4 / 72 is about 80.1 mm, and 164
  // gives about 57.9, hence 58. w612 is about 216 mm and fits no roll. A bare "58" is not enough
  // without a unit or a second size. In "x4294967296mm 80mm" the number is 2 to the power 32, and
  // the good 80mm after it does not rescue the result.
  const Case cases[] = {
      {"X80MM", 80},
      {"Custom.80x200mm", 80},  // the size rule reads 200, then the loose rule 80
      {"80mm x 297mm", 80},
      {"w164h2000", 58},
      {"w227h3276", 80},
      {"W318H1000", 112},
      {"w612h792", std::nullopt},
      {"A4", std::nullopt},
      {"roll 58 mm", 58},
      {"58", std::nullopt},
      {"paper 3 x 4", std::nullopt},
      {"110 x 200", 112},
      // Bucket edges.
      {"47mm", std::nullopt}, {"48mm", 58}, {"60mm", 58}, {"61mm", std::nullopt}, {"69mm", std::nullopt},
      {"70mm", 80}, {"82mm", 80}, {"83mm", std::nullopt}, {"103mm", std::nullopt}, {"104mm", 112},
      {"114mm", 112}, {"115mm", std::nullopt},
      // A number that does not fit 32 bits makes its rule fail.
      {"x4294967296mm", std::nullopt},
      {"x4294967296mm 80mm", std::nullopt},
      {"w4294967296", std::nullopt},
      {"w4294967295", std::nullopt},
      {"w", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(paper_width_mm(c.name), c.mm) << c.name;
}

TEST(SystemPrinterJson, AbsentFactsAreLeftOut) {
  // An empty paper name is a known fact and is written out; only a missing value drops its field,
  // as Kitchen and Office show.
  EXPECT_EQ(json_of({{"Bar", true, "usb", 80, "X80MM"},
                     {"Kitchen", false, std::nullopt, std::nullopt, ""},
                     {"Office", false, std::nullopt, std::nullopt, std::nullopt}}),
            R"([{"name":"Bar","is_default":true,"connection":"usb","paper_mm":80,"paper_name":"X80MM"},)"
            R"({"name":"Kitchen","is_default":false,"paper_name":""},{"name":"Office","is_default":false}])");
}

// `lpstat` and `lpoptions` of our own, alone on PATH: each notes how it was
// run, then prints what the test put beside it.
class FakeCupsTools : public testing::Test {
 protected:
  // PATH holds nothing but the test's folder, so a tool that a test does not add is truly missing.
  // The German LANG makes it visible which runs replace it.
  void SetUp() override {
    for (const char* name : {"PATH", "LANG"}) {
      const char* value = std::getenv(name);
      // Remembers an unset variable as no value, so that TearDown can unset it again instead of
      // leaving it empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("PATH", folder_.path().c_str(), 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // The tool prints the file "<tool> <arguments>.out" of the folder, and
  // "<tool> <arguments>.err" on its standard error.
  void add_tool(const std::string& name) {
    const fs::path tool = folder_.path() / name;
    const std::string dir = folder_.path().string();
    // With PATH cut down, the script may use only what the shell has built in, hence the read loop
    // in place of `cat`. "$*" joins the arguments with blanks to form the file name. The loop's
    // extra test on $l keeps a last line without a newline. The temporary stream closes at the end
    // of this statement, before the file is made executable and run.
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "echo \"" << name << " $* LC_ALL=$LC_ALL LANG=$LANG\" >> '" << dir << "/runs'\n"
                        << "f='" << dir << "/" << name << " '\"$*\"\n"
                        << "[ -f \"$f.out\" ] && while IFS= read -r l || [ -n \"$l\" ]; do echo \"$l\"; done < \"$f.out\"\n"
                        << "[ -f \"$f.err\" ] && while IFS= read -r l; do echo \"$l\" >&2; done < \"$f.err\"\n"
                        << "exit 1\n";
    ::chmod(tool.c_str(), 0755);
  }
  // The run text must match the tool and its arguments exactly, such as "lpoptions -p Bar -l". A
  // run without a file prints nothing.
  void says(const std::string& run, const std::string& output, const std::string& extension = ".out") {
    std::ofstream(folder_.path() / (run + extension)) << output;
  }
  std::string runs() const {
    std::ifstream in(folder_.path() / "runs");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing_support::TempFolder folder_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FakeCupsTools, RunsTheToolsInOrderWithTheirEnvironment) {
  add_tool("lpstat");
  add_tool("lpoptions");
  says("lpstat -p -d", "printer Kitchen is idle.\nprinter Bar is idle.\nsystem default destination: Bar\n");
  // Bar is listed with two devices and the expected "usb" shows that the first one counts.
  // Kitchen's smb address matches no connection rule, so its field is left out.
  says("lpstat -v", "device for Bar: usb://Maker/Model\ndevice for Kitchen: smb://server/kitchen\n"
                    "device for Bar: socket://10.0.0.5\n");
  says("lpoptions -p Kitchen -l", "PageSize/Media Size: *w164h2000 A4\n");
  // Has no PageSize line, so Bar must come out without paper fields.
  says("lpoptions -p Bar -l", "Resolution/Resolution: *203dpi\n");
  auto printers = printers_list_blocking();
  ASSERT_TRUE(printers.has_value()) << printers.error();
  // The exit status of the tools (1 here) is not looked at.
  EXPECT_EQ(json_of(*printers),
            R"([{"name":"Kitchen","is_default":false,"paper_mm":58,"paper_name":"w164h2000"},)"
            R"({"name":"Bar","is_default":true,"connection":"usb"}])");
  // The queues and the default come first, then the devices, then one `lpoptions` call per queue
  // in listing order. LC_ALL is C in every run, whereas LANG is changed only for the first.
  EXPECT_EQ(runs(),
            "lpstat -p -d LC_ALL=C LANG=C\n"
            "lpstat -v LC_ALL=C LANG=de_DE.UTF-8\n"
            "lpoptions -p Kitchen -l LC_ALL=C LANG=de_DE.UTF-8\n"
            "lpoptions -p Bar -l LC_ALL=C LANG=de_DE.UTF-8\n");
}

// Paper is optional: when `lpoptions` cannot be started, the queue keeps its connection and the
// listing still succeeds.
TEST_F(FakeCupsTools, WithoutLpoptionsTheQueuesHaveNoPaper) {
  add_tool("lpstat");
  says("lpstat -p -d", "printer Kitchen is idle.\n");
  says("lpstat -v", "device for Kitchen: socket://10.0.0.5:9100\n");
  auto printers = printers_list_blocking();
  ASSERT_TRUE(printers.has_value()) << printers.error();
  EXPECT_EQ(json_of(*printers), R"([{"name":"Kitchen","is_default":false,"connection":"network"}])");
}

TEST_F(FakeCupsTools, NoQueuesIsAnEmptyList) {
  add_tool("lpstat");
  says("lpstat -p -d", "no system default destination\n");
  // A message on standard error together with exit status 1 is not enough to make the listing
  // fail.
  says("lpstat -p -d", "lpstat: No destinations added.\n", ".err");
  auto printers = printers_list_blocking();
  ASSERT_TRUE(printers.has_value()) << printers.error();
  EXPECT_TRUE(printers->empty());
}

TEST_F(FakeCupsTools, NoSchedulerOrNoLpstatIsNotAvailable) {
  // No tool has been added yet, so this call covers the missing `lpstat`.
  EXPECT_EQ(printers_list_blocking().error(), kNotAvailable);
  add_tool("lpstat");
  says("lpstat -p -d", "no system default destination\n");
  // Standard output is the same as in the test for no queues; only this message tells a stopped
  // scheduler from an empty one.
  says("lpstat -p -d", "lpstat: Scheduler is not running.\n", ".err");
  EXPECT_EQ(printers_list_blocking().error(), kNotAvailable);
}

class QueuesThroughCups : public testing::Test {
 protected:
  void SetUp() override {
    cups_.emplace(folder_.path() / "cups");
    // Skipping in SetUp also keeps the test body from running, so the tests can use cups_ without
    // checking for an error first.
    if (!cups_->error().empty()) GTEST_SKIP() << "private CUPS scheduler unavailable: " << cups_->error();
  }

  testing_support::TempFolder folder_;
  // Declared after folder_ and therefore destroyed before it, so the scheduler's object goes away
  // while its files still exist. It is optional because it can only be built in SetUp, from the
  // folder's path.
  std::optional<testing_support::PrivateCups> cups_;
};

TEST_F(QueuesThroughCups, ListsTheQueuesInTheSchedulersOrderWithTheirFacts) {
  const fs::path ppd = folder_.path() / "receipt.ppd";
  // The temporary stream is closed at the end of this line, so the whole PPD is on disk when the
  // queue is added from it.
  std::ofstream(ppd) << testing_support::kReceiptPpd;
  // The queues are added as Kitchen, Retry, Bar, unlike the expected result, so that the order can
  // only come from the scheduler. The two raw queues are expected without paper fields.
  ASSERT_TRUE(cups_->add_raw_queue("Kitchen", "socket://127.0.0.1:9100"));
  // A scheme that no connection word covers (the scheduler takes only
  // schemes that it has a backend for).
  ASSERT_TRUE(cups_->add_raw_queue("Retry", "beh:/1/3/5/socket://127.0.0.1:9100"));
  ASSERT_TRUE(cups_->add_queue_with_ppd("Bar", "usb://Test/Receipt?serial=1", ppd));
  // Its outcome is not checked here; the is_default fields in the expected text show whether it
  // took effect.
  cups_->set_default("Bar");
  auto printers = printers_list_blocking();
  ASSERT_TRUE(printers.has_value()) << printers.error();
  // The scheduler lists its queues by name; the default page size is the
  // starred third one of the PPD's three.
  EXPECT_EQ(json_of(*printers),
            R"([{"name":"Bar","is_default":true,"connection":"usb","paper_mm":80,"paper_name":"w227h3276"},)"
            R"({"name":"Kitchen","is_default":false,"connection":"network"},)"
            R"({"name":"Retry","is_default":false}])");
}

TEST_F(QueuesThroughCups, NoQueuesIsAnEmptyListButNoSchedulerIsNotAvailable) {
  auto printers = printers_list_blocking();
  ASSERT_TRUE(printers.has_value()) << printers.error();
  EXPECT_TRUE(printers->empty());
  // The same call gave an empty list a moment ago, so the only difference is the stopped
  // scheduler, which must be reported as an error and not as no printers.
  cups_->stop();
  EXPECT_EQ(printers_list_blocking().error(), kNotAvailable);
}

}  // namespace
}  // namespace system_printing
