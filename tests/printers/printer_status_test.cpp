/*
 * Checks how a printer's status is asked for, decoded and turned into the JSON record. The tests
 * climb in layers: first the decoding of three answer bytes, then the exchange of requests and
 * answers over a scripted line, then the whole blocking call against a network printer process and
 * a pseudo-terminal. Records are mostly compared as complete JSON text, so a change of field order
 * or wording fails here as well. An absent answer, an unreachable printer and a printer that is
 * not asked lead to different records.
 */
#include "printers/printer_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "answering_device.hpp"
#include "temp_folder.hpp"
#include "fake_printer_process.hpp"
#include "loopback_port.hpp"
#include "private_network.hpp"
#include "serial_ports/pty_pair.hpp"
#include "serial_ports/serial_port.hpp"

namespace printers {
namespace {

using Answer = std::optional<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

std::string json_of(const PrinterStatus& status) { return status.to_json_text(); }

// Three ESC/POS real-time status requests, each 0x10 0x04 and a number: 1, 2 and 4. Their order
// matters, since the tests compare the received bytes as one sequence.
const Bytes kAllRequests{0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04};
const Bytes kFirstRequest{0x10, 0x04, 0x01};

// The record for a printer that was reached but gave no usable status byte. It keeps "reachable"
// true, unlike the record of a failed connection.
constexpr const char* kNoStatus =
    R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"The printer is reachable but does not report its status."})";

TEST(DecodeEscposStatus, RulesInOrder) {
  struct Case {
    // Answers to requests 1, 2 and 4, in that order; nullopt means that no byte came.
    Answer printer, cause, paper;
    const char* json;
  };
  // The valid bytes here have bits 0x10 and 0x02 set and bits 0x80 and 0x01 clear, as in 0x12.
  // 0x93 and 0x13 break that pattern and count as absent. On top of 0x12, 0x08 in the first answer
  // means offline (0x1A), 0x04 in the second an open cover (0x16), and 0x20 in the second a stop
  // at the paper end (0x32). In the third, 0x0C is paper near its end (0x1E) and 0x60 paper out
  // (0x72).
  const Case cases[] = {
      {0x12, 0x12, 0x12,
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"ok","detail":null})"},
      {0x1A, 0x12, 0x12,
       R"({"state":"offline","reachable":true,"online":false,"cover_open":false,"paper":"ok","detail":"The printer is offline."})"},
      // The open cover wins over the paper end, which still shows in "paper".
      {0x12, 0x16, 0x72,
       R"({"state":"attention","reachable":true,"online":true,"cover_open":true,"paper":"out","detail":"The printer cover is open."})"},
      {0x12, 0x12, 0x72,
       R"({"state":"attention","reachable":true,"online":true,"cover_open":false,"paper":"out","detail":"The printer is out of paper."})"},
      // Printing stopped at the paper end, with no paper sensor answer.
      {0x12, 0x32, std::nullopt,
       R"({"state":"attention","reachable":true,"online":true,"cover_open":false,"paper":"out","detail":"The printer is out of paper."})"},
      {0x12, 0x12, 0x1E,
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      {0x1A, 0x12, 0x1E,
       R"({"state":"offline","reachable":true,"online":false,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      // Answers that are not status bytes count as absent.
      {0x00, 0x7F, 0x12,
       R"({"state":"ready","reachable":true,"online":null,"cover_open":null,"paper":"ok","detail":null})"},
      {0x93, 0x12, std::nullopt,
       R"({"state":"unknown","reachable":true,"online":null,"cover_open":false,"paper":"unknown","detail":null})"},
      {0x00, std::nullopt, std::nullopt, kNoStatus},
      {std::nullopt, std::nullopt, std::nullopt, kNoStatus},
      {0xFF, 0x80, 0x13, kNoStatus},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_of(decode_escpos_status(c.printer, c.cause, c.paper)), c.json)
        << std::hex << "answers " << c.printer.value_or(0xEE) << " " << c.cause.value_or(0xEE) << " "
        << c.paper.value_or(0xEE);
  }
}

// A line whose sends succeed or fail as scripted, answering from a queue.
struct ScriptedLine {
  // Result of each send by position. A request beyond the script makes at() throw, so an
  // unexpected extra request fails the test.
  std::vector<bool> sends;
  // Consumed by reads, not by sends: a request that is never read takes nothing from the queue.
  std::vector<Answer> answers;
  std::vector<Bytes> sent;
  int reads = 0;

  // Both callbacks hold a pointer to this object, so it must outlive the returned line and stay
  // where it is.
  StatusLine line() {
    return {[this](std::span<const std::uint8_t> bytes) {
              sent.emplace_back(bytes.begin(), bytes.end());
              return sends.at(sent.size() - 1);
            },
            [this]() -> Answer { return answers.at(static_cast<std::size_t>(reads++)); }};
  }
};

TEST(StatusExchange, AFailedRequestIsNotReadButTheNextIsStillAsked) {
  // The second send fails, so the second queued answer, 0x72, belongs to request 4. It must
  // therefore show as paper out and leave the cover unknown; were it taken for request 2, the
  // paper sensor would have no answer.
  ScriptedLine script{{true, false, true}, {0x12, 0x72}, {}};
  const PrinterStatus status = run_status_exchange(script.line());
  EXPECT_EQ(script.sent, (std::vector<Bytes>{{0x10, 0x04, 0x01}, {0x10, 0x04, 0x02}, {0x10, 0x04, 0x04}}));
  EXPECT_EQ(script.reads, 2);
  EXPECT_EQ(status.paper, "out");
  EXPECT_EQ(status.cover_open, std::nullopt);
}

TEST(StatusExchange, NoFirstAnswerEndsIt) {
  // One scripted send and one missing answer: going on to request 2 would run past the end of the
  // script.
  ScriptedLine silent{{true}, {std::nullopt}, {}};
  EXPECT_EQ(json_of(run_status_exchange(silent.line())), kNoStatus);
  EXPECT_EQ(silent.sent.size(), 1u);
  // A failed first send must not be followed by a read; the answer queue is empty, so reading
  // would throw.
  ScriptedLine refused{{false}, {}, {}};
  EXPECT_EQ(json_of(run_status_exchange(refused.line())), kNoStatus);
  EXPECT_EQ(refused.reads, 0);
}

// The record follows from the kind of target alone, so neither the named queue nor the USB device
// has to exist.
TEST(PrinterStatus, PrintersThatAreNotAskedGetFixedRecords) {
  EXPECT_EQ(json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Os{"Counter"}})),
            R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"A computer's printer does not report its status here."})");
  EXPECT_EQ(json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Usb{0x04b8, std::nullopt, std::nullopt, std::nullopt}})),
            R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"A USB printer does not report its status here."})");
}

// Polls until the file holds exactly this text, for at most 20 seconds. The file is opened afresh
// in each round, and one that does not exist yet reads as empty, so the caller need not wait for
// its creation.
bool wait_for_text(const std::filesystem::path& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str() == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PrinterStatus, AsksTheNetworkPrinterAndClosesTheConnection) {
  struct Case {
    const char* name;
    const char* table;
    // What the printer must have been sent. An invalid byte is still an answer, so after 1=00 the
    // other requests follow; with no answer at all the exchange stops after the first.
    Bytes received;
    const char* json;
  };
  const Case cases[] = {
      {"ready", "1=12,2=12,4=12", kAllRequests,
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"ok","detail":null})"},
      {"cover open", "1=12,2=16,4=12", kAllRequests,
       R"({"state":"attention","reachable":true,"online":true,"cover_open":true,"paper":"ok","detail":"The printer cover is open."})"},
      {"paper out", "1=12,2=12,4=72", kAllRequests,
       R"({"state":"attention","reachable":true,"online":true,"cover_open":false,"paper":"out","detail":"The printer is out of paper."})"},
      {"near end", "1=12,2=12,4=1E", kAllRequests,
       R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
      {"invalid byte", "1=00,2=12,4=12", kAllRequests,
       R"({"state":"ready","reachable":true,"online":null,"cover_open":false,"paper":"ok","detail":null})"},
      // Waits one read time-out, and asks nothing more.
      {"never answers", "", kFirstRequest, kNoStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the printer, so that it is destroyed after it: the printer's files lie in
    // this folder.
    testing_support::TempFolder folder;
    testing_support::FakePrinterProcess printer(folder.path() / "received",
                                                {"--status", c.table, "--events", (folder.path() / "events").string()});
    const PrinterStatus status = printer_status_blocking(PrinterTarget{PrinterTarget::Tcp{"127.0.0.1", printer.port()}});
    EXPECT_EQ(json_of(status), c.json);
    // The event is written by another process and may arrive after the status call has returned,
    // so it is waited for instead of being read once.
    EXPECT_TRUE(wait_for_text(folder.path() / "events", "closed\n")) << "the connection stays open";
    EXPECT_EQ(printer.recorded(), c.received);
  }
}

TEST(PrinterStatus, RefusedConnectionIsOffline) {
  const auto closed = testing_support::bind_loopback_port();
  // The port is chosen at run time, so the expected sentence is put together around its number.
  EXPECT_EQ(json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Tcp{"127.0.0.1", closed.port}})),
            R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not reach the printer at 127.0.0.1:)" +
                std::to_string(closed.port) + R"(."})");
}

TEST(PrinterStatus, UnknownHostIsOffline) {
  std::string json;
  // The body runs on a thread that is joined before this returns, so the text is complete when it
  // is compared below. If the namespace was not entered, the body never ran and the text is still
  // empty, which is why the skip comes before the comparison.
  const bool entered = testing_support::run_in_private_network([&] {
    json = json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Tcp{"receipt-printer.invalid", 9100}}));
  });
  if (!entered) GTEST_SKIP() << "needs a private network namespace (root), so that no name server is asked";
  EXPECT_EQ(json,
            R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not find the printer at \"receipt-printer.invalid\"."})");
}

TEST(PrinterStatus, AsksTheSerialPrinter) {
  serial_ports::testing::PtyPair pty;
  testing_support::AnsweringDevice device(pty, {{1, 0x12}, {2, 0x12}, {4, 0x1E}});
  const PrinterStatus status = printer_status_blocking(PrinterTarget{PrinterTarget::Serial{pty.path(), 19200}});
  EXPECT_EQ(json_of(status),
            R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})");
  // Stopping the device yields the bytes it was sent, which shows that the serial path asks the
  // same three requests in the same order as the network path.
  EXPECT_EQ(device.stop(), kAllRequests);
  // The port was released: it opens again.
  EXPECT_TRUE(serial_ports::open_serial_port(pty.path(), 19200).has_value());
}

TEST(PrinterStatus, SilentSerialPrinterIsAskedOnce) {
  serial_ports::testing::PtyPair pty;
  testing_support::AnsweringDevice device(pty, {});
  EXPECT_EQ(json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Serial{pty.path(), 9600}})), kNoStatus);
  EXPECT_EQ(device.stop(), kFirstRequest);
}

TEST(PrinterStatus, SerialPortThatDoesNotOpenIsOffline) {
  EXPECT_EQ(json_of(printer_status_blocking(PrinterTarget{PrinterTarget::Serial{"/dev/tty.orlenta-missing-printer", 9600}})),
            R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not open the printer port /dev/tty.orlenta-missing-printer."})");
  serial_ports::testing::PtyPair pty;
  // The holder has to stay open during the status call below: the port exists, and the refusal
  // comes from its being in use.
  auto holder = serial_ports::open_serial_port(pty.path(), 9600);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(printer_status_blocking(PrinterTarget{PrinterTarget::Serial{pty.path(), 9600}}).detail,
            "Could not open the printer port " + pty.path() + ".");
}

}  // namespace
}  // namespace printers
