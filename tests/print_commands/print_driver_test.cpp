// The printing commands end to end: calls go through the headless driver
// (dispatcher, argument reader, blocking pool) to real `lp`, a private CUPS
// scheduler and the fake network printer.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/temp_folder.hpp"
#include "fake_printer_process.hpp"
#include "private_cups.hpp"
#include "support/base64.hpp"
#include "support/child_process.hpp"
#include "support/json.hpp"

namespace {

using support::Json;

// Sends the calls to a fresh driver and gives the replies by id.
std::map<int, Json> drive(const std::filesystem::path& home, const std::vector<Json>& calls) {
  // The driver reads one JSON call per line, so each call is dumped compactly and ended with a
  // newline.
  std::string input;
  for (const Json& call : calls) input += support::dump_compact(call) + "\n";
  support::ChildRequest request;
  request.program = ORLENTA_HEADLESS;
  // HOME and XDG_DATA_HOME both lead into the test's folder, so what the driver looks up through
  // them stays apart from the account that runs the tests.
  request.environment = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  // Only a pointer and a length are handed over here, so input has to stay alive and unchanged
  // until run_child returns.
  request.input = {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
  request.keep_output = true;
  request.time_limit = std::chrono::seconds(120);
  auto outcome = support::run_child(request);
  EXPECT_TRUE(outcome.has_value());
  std::map<int, Json> replies;
  // EXPECT_TRUE marks the test as failed but does not stop it, so the empty map is returned before
  // outcome is dereferenced. A caller's replies[1] then gives a null Json.
  if (!outcome) return replies;
  EXPECT_EQ(outcome->exit_code, 0) << outcome->error_output;
  std::istringstream lines(outcome->output);
  for (std::string line; std::getline(lines, line);) {
    auto reply = support::parse_json(line);
    // Output that is not JSON or has no id is passed over. If an id came twice, the later reply
    // would replace the earlier one.
    if (reply && reply->contains("id")) replies[(*reply)["id"].get<int>()] = *reply;
  }
  return replies;
}

Json call(int id, const char* command, Json args) { return {{"id", id}, {"cmd", command}, {"args", std::move(args)}}; }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PrintThroughCups : public testing::Test {
 protected:
  void SetUp() override {
    cups_.emplace(folder_.path() / "cups");
    // A machine without a usable scheduler skips these tests instead of failing them. The macro
    // returns from SetUp, so printer_ stays empty, and GoogleTest does not run the test body.
    if (!cups_->error().empty()) GTEST_SKIP() << "private CUPS scheduler unavailable: " << cups_->error();
    // The fake printer has to be running before the queue is added, because the queue's address
    // contains the port it reports.
    printer_.emplace(folder_.path() / "received");
    ASSERT_TRUE(cups_->add_raw_queue("Counter", "socket://127.0.0.1:" + std::to_string(printer_->port())));
  }

  // Members are destroyed in reverse order, so the printer and the scheduler go before the folder
  // that holds their files.
  testing_support::TempFolder folder_;
  std::optional<testing_support::PrivateCups> cups_;
  std::optional<testing_support::FakePrinterProcess> printer_;
};

TEST_F(PrintThroughCups, RawReceiptAndPdfArriveByteForByte) {
  std::vector<std::uint8_t> receipt;
  // All 256 byte values, among them NUL, newline and ESC, so that a text conversion on the way
  // would change the result.
  for (int i = 0; i < 256; ++i) receipt.push_back(static_cast<std::uint8_t>(i));
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

  // The spaces around the queue name are deliberate: the call has to reach "Counter" all the same.
  auto replies = drive(folder_.path(), {call(1, "print_raw", {{"target", {{"kind", "os"}, {"name", " Counter "}}},
                                                              {"data_b64", support::base64_encode(receipt)}})});
  EXPECT_EQ(replies[1], Json::parse(R"({"id":1,"ok":true,"value":null})"));
  // An ok reply does not show that the bytes have reached the printer, so the test waits for the
  // record to grow to 256 bytes.
  EXPECT_EQ(text(printer_->wait_for(receipt.size())), text(receipt));

  replies = drive(folder_.path(), {call(2, "print_pdf", {{"printer_name", "Counter"}, {"pdf_b64", support::base64_encode(pdf)}})});
  EXPECT_EQ(replies[2], Json::parse(R"({"id":2,"ok":true,"value":null})"));
  // The record file is appended to across connections, so the second job is awaited at 256 plus
  // the PDF's size and compared together with the first.
  EXPECT_EQ(text(printer_->wait_for(receipt.size() + pdf.size())), text(receipt) + pdf);
}

TEST_F(PrintThroughCups, DefaultQueueAndTheRealToolsComplaints) {
  const std::string pdf = "%PDF-1.7 default";
  const std::string pdf_b64 = support::base64_encode(pdf);
  // SetUp added "Counter" but set no default, so the blank name in call 1 finds no queue to fall
  // back on.
  auto replies = drive(folder_.path(), {
      call(1, "print_pdf", {{"printer_name", "   "}, {"pdf_b64", pdf_b64}}),
      call(2, "print_raw", {{"target", {{"kind", "os"}, {"name", "Nowhere"}}}, {"data_b64", "QUJD"}}),
  });
  EXPECT_EQ(replies[1]["error"], "This computer has no default printer \u2014 pick a printer in printer settings.");
  EXPECT_EQ(replies[2]["error"],
            "The printer \"Nowhere\" was not found on this computer \u2014 pick another printer in printer settings.");

  cups_->set_default("Counter");
  replies = drive(folder_.path(), {call(3, "print_pdf", {{"printer_name", nullptr}, {"pdf_b64", pdf_b64}})});
  EXPECT_EQ(replies[3]["ok"], true) << replies[3];
  // The two refused calls left nothing in the record, so it must equal this one document.
  EXPECT_EQ(text(printer_->wait_for(pdf.size())), pdf);
}

TEST(PrintCommands, AnswerThroughTheDriver) {
  testing_support::TempFolder folder;
  testing_support::FakePrinterProcess printer(folder.path() / "received");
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
  // "G0BIaQo=" decodes to the five bytes 1B 40 48 69 0A, which are ESC @ followed by "Hi" and a
  // line feed.
  EXPECT_EQ(text(printer.wait_for(5)), "\x1b@Hi\n");
  EXPECT_EQ(replies[2]["error"], "No printer was chosen. Pick a printer in printer settings.");
  // The argument reader's own refusal: "data_b64" is missing.
  EXPECT_EQ(replies[3]["ok"], false);
  EXPECT_NE(replies[3]["error"].get<std::string>().find("data_b64"), std::string::npos);
  // "QUJ" has three characters where padded base64 needs a multiple of four. The complaint is
  // about the data, not about the host "h".
  EXPECT_EQ(replies[4]["error"], "The print data could not be read (it was not valid base64).");
  // "QUJD" is valid base64 for "ABC", so it passes decoding and fails for lacking a PDF header.
  EXPECT_EQ(replies[5]["error"], "The document could not be printed because it is not a PDF.");
  EXPECT_NE(replies[6]["error"].get<std::string>().find("printer_name"), std::string::npos);
  EXPECT_EQ(replies[7]["error"], "There was nothing to print (the document was empty).");
  EXPECT_EQ(replies[8], Json::parse(R"({"id":8,"ok":true,"value":[]})"));
}

}  // namespace
