// The printing commands end to end: calls go through the headless driver
// (dispatcher, argument reader, blocking pool) to real `lp`, a private CUPS
// scheduler and the fake network printer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <thread>

#include "answering_device.hpp"
#include "temp_folder.hpp"
#include "fake_printer_process.hpp"
#include "private_cups.hpp"
#include "receipt_ppd.hpp"
#include "serial_ports/pty_pair.hpp"
#include "support/base64.hpp"
#include "support/child_process.hpp"
#include "support/json.hpp"

namespace {

using support::Json;

// Sends the calls to a fresh driver and gives the reply lines by id, as the
// driver wrote them (so that key order shows). `environment` is set on top
// of the test's own.
std::map<int, std::string> drive_lines(const std::filesystem::path& home, const std::vector<Json>& calls,
                                       std::vector<std::pair<std::string, std::string>> environment = {}) {
  std::string input;
  for (const Json& call : calls) input += support::dump_compact(call) + "\n";
  support::ChildRequest request;
  request.program = ORLENTA_HEADLESS;
  request.environment = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  request.environment.insert(request.environment.end(), environment.begin(), environment.end());
  // This is a view of input's bytes, so the string must outlive the run_child call.
  request.input = {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
  request.keep_output = true;
  request.time_limit = std::chrono::seconds(120);
  auto outcome = support::run_child(request);
  EXPECT_TRUE(outcome.has_value());
  std::map<int, std::string> replies;
  // The failed expectation above does not end the test, so an empty map is returned instead of
  // reading a missing outcome.
  if (!outcome) return replies;
  EXPECT_EQ(outcome->exit_code, 0) << outcome->error_output;
  std::istringstream lines(outcome->output);
  for (std::string line; std::getline(lines, line);) {
    // The line is parsed only to find its id; what gets stored is the untouched text. Lines that
    // are not JSON or carry no id are left out.
    auto reply = support::parse_json(line);
    if (reply && reply->contains("id")) replies[(*reply)["id"].get<int>()] = line;
  }
  return replies;
}

// The same, with the replies read.
std::map<int, Json> drive(const std::filesystem::path& home, const std::vector<Json>& calls) {
  std::map<int, Json> replies;
  // drive_lines keeps only lines that parsed, so the result can be dereferenced here without a
  // check.
  for (const auto& [id, line] : drive_lines(home, calls)) replies[id] = *support::parse_json(line);
  return replies;
}

Json call(int id, const char* command, Json args) { return {{"id", id}, {"cmd", command}, {"args", std::move(args)}}; }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PrintThroughCups : public testing::Test {
 protected:
  void SetUp() override {
    cups_.emplace(folder_.path() / "cups");
    // Without a working scheduler the test is skipped, not failed. SetUp returns here, and
    // GoogleTest then leaves out the test body, which would otherwise use the empty printer_.
    if (!cups_->error().empty()) GTEST_SKIP() << "private CUPS scheduler unavailable: " << cups_->error();
    printer_.emplace(folder_.path() / "received");
    // The queue points at the port the fake printer reported, so the printer has to be started
    // first.
    ASSERT_TRUE(cups_->add_raw_queue("Counter", "socket://127.0.0.1:" + std::to_string(printer_->port())));
  }

  // Declared first and so destroyed last, after the printer and the scheduler that keep files in
  // it.
  testing_support::TempFolder folder_;
  std::optional<testing_support::PrivateCups> cups_;
  std::optional<testing_support::FakePrinterProcess> printer_;
};

TEST_F(PrintThroughCups, RawReceiptAndPdfArriveByteForByte) {
  std::vector<std::uint8_t> receipt;
  // Every byte value once, including the control codes that a text filter would alter or drop.
  for (int i = 0; i < 256; ++i) receipt.push_back(static_cast<std::uint8_t>(i));
  // The second line holds bytes that are not valid UTF-8, so a conversion to text on the way would
  // show.
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

  auto replies = drive(folder_.path(), {call(1, "print_raw", {{"target", {{"kind", "os"}, {"name", " Counter "}}},
                                                              {"data_b64", support::base64_encode(receipt)}})});
  EXPECT_EQ(replies[1], Json::parse(R"({"id":1,"ok":true,"value":null})"));
  // The reply can come before the queue has delivered the job, hence the wait for 256 recorded
  // bytes.
  EXPECT_EQ(text(printer_->wait_for(receipt.size())), text(receipt));

  replies = drive(folder_.path(), {call(2, "print_pdf", {{"printer_name", "Counter"}, {"pdf_b64", support::base64_encode(pdf)}})});
  EXPECT_EQ(replies[2], Json::parse(R"({"id":2,"ok":true,"value":null})"));
  // Both jobs end up in one record file, so the expected content is the receipt followed by the
  // PDF.
  EXPECT_EQ(text(printer_->wait_for(receipt.size() + pdf.size())), text(receipt) + pdf);
}

TEST_F(PrintThroughCups, DefaultQueueAndTheRealToolsComplaints) {
  const std::string pdf = "%PDF-1.7 default";
  const std::string pdf_b64 = support::base64_encode(pdf);
  // No default queue is set yet, and a name of blanks counts as no name, so call 1 has nowhere to
  // print. Call 2 names a queue that does not exist.
  auto replies = drive(folder_.path(), {
      call(1, "print_pdf", {{"printer_name", "   "}, {"pdf_b64", pdf_b64}}),
      call(2, "print_raw", {{"target", {{"kind", "os"}, {"name", "Nowhere"}}}, {"data_b64", "QUJD"}}),
  });
  EXPECT_EQ(replies[1]["error"], "This computer has no default printer \u2014 pick a printer in printer settings.");
  EXPECT_EQ(replies[2]["error"],
            "The printer \"Nowhere\" was not found on this computer \u2014 pick another printer in printer settings.");

  // With a default in place, a null printer name now leads to "Counter".
  cups_->set_default("Counter");
  replies = drive(folder_.path(), {call(3, "print_pdf", {{"printer_name", nullptr}, {"pdf_b64", pdf_b64}})});
  EXPECT_EQ(replies[3]["ok"], true) << replies[3];
  EXPECT_EQ(text(printer_->wait_for(pdf.size())), pdf);
}

TEST_F(PrintThroughCups, QueuesThroughTheDriver) {
  const auto ppd = folder_.path() / "receipt.ppd";
  std::ofstream(ppd) << testing_support::kReceiptPpd;
  // Nothing is printed to this queue. Its usb address and its PPD are there for the listing to
  // report, beside the raw "Counter" queue from SetUp.
  ASSERT_TRUE(cups_->add_queue_with_ppd("Bar", "usb://Test/Receipt?serial=1", ppd));
  cups_->set_default("Bar");
  // The raw lines are used because the comparisons below are on exact text, key order included,
  // which a comparison of parsed Json would ignore.
  auto replies = drive_lines(folder_.path(), {call(1, "printers_list", Json::object()),
                                              call(2, "printer_status", {{"target", {{"kind", "os"}, {"name", "Bar"}}}})});
  // PPD sizes are named in points: 227 / 72 * 25.4 is about 80.08 mm, which agrees with the
  // paper_mm of 80. "Counter" has no PPD, so its two paper keys are absent, not null. "Bar" comes
  // first although it was added second.
  EXPECT_EQ(replies[1],
            R"({"id":1,"ok":true,"value":[{"name":"Bar","is_default":true,"connection":"usb","paper_mm":80,)"
            R"("paper_name":"w227h3276"},{"name":"Counter","is_default":false,"connection":"network"}]})");
  // For a queue of the computer, what cannot be known is given as null or "unknown", while the
  // call itself still succeeds.
  EXPECT_EQ(replies[2],
            R"({"id":2,"ok":true,"value":{"state":"unknown","reachable":true,"online":null,"cover_open":null,)"
            R"("paper":"unknown","detail":"A computer's printer does not report its status here."}})");

  // With the scheduler gone, listing must answer with an error and not with an empty list, which
  // would read as a computer without printers.
  cups_->stop();
  replies = drive_lines(folder_.path(), {call(3, "printers_list", Json::object())});
  EXPECT_EQ(replies[3],
            "{\"id\":3,\"ok\":false,\"error\":\"Could not list printers \u2014 the system printing service (CUPS) is not "
            "available.\"}");
}

TEST(PrintCommands, StatusThroughTheDriver) {
  testing_support::TempFolder folder;
  // The answers are hexadecimal. 12 is the plain answer with no condition set; 16 is 12 plus 04,
  // the cover-open bit in the answer to request 2.
  testing_support::FakePrinterProcess printer(folder.path() / "received", {"--status", "1=12,2=16,4=12"});
  // The device's thread keeps a reference to pty, so pty must be declared before the device in
  // order to outlive it.
  serial_ports::testing::PtyPair pty;
  // 0x1A is 0x12 plus 0x08, the offline bit in the answer to request 1. The other two answers
  // report nothing wrong.
  testing_support::AnsweringDevice device(pty, {{1, 0x1A}, {2, 0x12}, {4, 0x12}});
  auto replies = drive_lines(folder.path(), {
      call(1, "printer_status", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}}}}),
      call(2, "printer_status", {{"target", {{"kind", "serial"}, {"port", pty.path()}, {"baud", 19200}}}}),
      call(3, "printer_status", {{"target", {{"kind", "tcp"}, {"host", "10.0.0.5/24"}}}}),
      call(4, "printer_status", Json::object()),
  });
  // An open cover alone gives "attention": the answer to request 1 has no offline bit, so online
  // stays true.
  EXPECT_EQ(replies[1],
            R"({"id":1,"ok":true,"value":{"state":"attention","reachable":true,"online":true,"cover_open":true,)"
            R"("paper":"ok","detail":"The printer cover is open."}})");
  // Here the offline bit decides the state, although the cover is closed and the paper is fine.
  EXPECT_EQ(replies[2],
            R"({"id":2,"ok":true,"value":{"state":"offline","reachable":true,"online":false,"cover_open":false,)"
            R"("paper":"ok","detail":"The printer is offline."}})");
  EXPECT_EQ(replies[3],
            R"({"id":3,"ok":false,"error":"\"10.0.0.5/24\" is not a valid printer address. Enter an IP address like 192.168.1.50."})");
  // The argument reader's own refusal: "target" is missing.
  EXPECT_NE(replies[4].find(R"("ok":false)"), std::string::npos);
  // Only the argument's name is looked for, so the reader's wording can change without breaking
  // the test.
  EXPECT_NE(replies[4].find("target"), std::string::npos);
  // Three requests of three bytes, for n = 1, 2 and 4 in that order. No wait is needed, because
  // the fake printer flushes what it read to the record before it answers, and the driver has
  // already reported those answers.
  EXPECT_EQ(printer.recorded(), (std::vector<std::uint8_t>{0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04}));
}

TEST(PrintCommands, BluetoothSettingsThroughTheDriver) {
  testing_support::TempFolder folder;
  const auto tools = folder.path() / "tools";
  std::filesystem::create_directories(tools);
  // The folder is still empty and is all there is on PATH, so no settings tool can be started.
  auto replies = drive_lines(folder.path(), {call(1, "open_bluetooth_settings", Json::object())},
                             {{"PATH", tools.string()}});
  EXPECT_EQ(replies[1],
            "{\"id\":1,\"ok\":false,\"error\":\"Could not open the Bluetooth settings \u2014 open them from the system "
            "settings.\"}");

  const auto started = folder.path() / "started";
  // The temporary stream closes the script at the end of this statement. That has to happen before
  // the driver runs it, since a file open for writing cannot be executed.
  std::ofstream(tools / "blueman-manager") << "#!/bin/sh\necho started >> '" << started.string() << "'\n";
  ::chmod((tools / "blueman-manager").c_str(), 0755);
  // Two calls in one driver process, so the second shows that an earlier start does not get in the
  // way of another.
  replies = drive_lines(folder.path(), {call(2, "open_bluetooth_settings", Json::object()),
                                        call(3, "open_bluetooth_settings", Json::object())},
                        {{"PATH", tools.string()}});
  EXPECT_EQ(replies[2], R"({"id":2,"ok":true,"value":null})");
  EXPECT_EQ(replies[3], R"({"id":3,"ok":true,"value":null})");
  // The replies can arrive before the scripts have written their lines, so the log is polled for
  // up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string log;
  while (log != "started\nstarted\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(started);
    // The whole file is read anew and replaces the old text. Until the first script has run there
    // is no file, and log stays empty.
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(log, "started\nstarted\n");
}

TEST(PrintCommands, AnswerThroughTheDriver) {
  testing_support::TempFolder folder;
  testing_support::FakePrinterProcess printer(folder.path() / "received");
  // Eight calls in one run, of which only the first is to reach the printer. Its port is sent as a
  // string here, while the status test sends a number.
  auto replies = drive(folder.path(), {
      call(1, "print_raw", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", std::to_string(printer.port())}}},
                            {"data_b64", "G0BIaQo="}}),
      call(2, "print_raw", {{"target", nullptr}, {"data_b64", "QUJD"}}),
      call(3, "print_raw", {{"target", {{"kind", "tcp"}, {"host", "h"}}}}),
      call(4, "print_raw", {{"target", {{"kind", "tcp"}, {"host", "h"}}}, {"data_b64", "QUJ"}}),
      call(5, "print_pdf", {{"pdf_b64", "QUJD"}}),
      call(6, "print_pdf", {{"printer_name", 5}, {"pdf_b64", "QUJD"}}),
      call(7, "print_pdf", {{"pdf_b64", ""}}),
      call(8, "list_usb_printers", Json::object()),
  });
  EXPECT_EQ(replies[1], Json::parse(R"({"id":1,"ok":true,"value":null})"));
  // The data decodes to 1B 40 48 69 0A: ESC @, "Hi" and a line feed, five bytes in all.
  EXPECT_EQ(text(printer.wait_for(5)), "\x1b@Hi\n");
  // A null target gets the message about choosing a printer, unlike call 3, where a missing
  // argument is refused by name.
  EXPECT_EQ(replies[2]["error"], "No printer was chosen. Pick a printer in printer settings.");
  // The argument reader's own refusal: "data_b64" is missing.
  EXPECT_EQ(replies[3]["ok"], false);
  EXPECT_NE(replies[3]["error"].get<std::string>().find("data_b64"), std::string::npos);
  // "QUJ" lacks a fourth character, so it is refused as base64 and the host "h" does not matter.
  EXPECT_EQ(replies[4]["error"], "The print data could not be read (it was not valid base64).");
  // "QUJD" decodes to "ABC", which does not begin like a PDF. That printer_name is left out is no
  // error in itself.
  EXPECT_EQ(replies[5]["error"], "The document could not be printed because it is not a PDF.");
  // The number 5 is of the wrong type for a name, and the refusal must say which argument was at
  // fault.
  EXPECT_NE(replies[6]["error"].get<std::string>().find("printer_name"), std::string::npos);
  // An empty document gets its own message, not the one for data that is not a PDF.
  EXPECT_EQ(replies[7]["error"], "There was nothing to print (the document was empty).");
  // Finding no USB printers is a success with an empty array, not null and not an error.
  EXPECT_EQ(replies[8], Json::parse(R"({"id":8,"ok":true,"value":[]})"));
}

}  // namespace
