#include "printers/tcp_transport.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fake_printer_process.hpp"
#include "loopback_port.hpp"
#include "pattern_bytes.hpp"
#include "printers/raw_print.hpp"
#include "private_network.hpp"
#include "temp_folder.hpp"

namespace printers {
namespace {

TEST(TcpTransport, DeliversEveryByteAndShutsDown) {
  testing_support::TempFolder folder;
  testing_support::FakePrinterProcess printer(folder.path() / "received");
  const auto data = testing_support::pattern_bytes(2 * 1024 * 1024);
  auto sent = send_over_tcp("127.0.0.1", printer.port(), data);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The printer reads until our shutdown ends the stream.
  EXPECT_EQ(printer.wait_for(data.size()), data);
}

std::string stopped_sentence(std::uint16_t port) {
  return "The printer at 127.0.0.1:" + std::to_string(port) +
         " stopped responding while printing \u2014 check it has paper and try again.";
}

// A printer that has sent anything must not have the rest of the receipt cut
// off when we close: closing with its bytes unread would reset the connection.
TEST(TcpTransport, PrinterThatTalksOnConnectAndReadsSlowlyGetsEveryByte) {
  testing_support::TempFolder folder;
  testing_support::FakePrinterProcess printer(folder.path() / "received", {"--greet", "141200", "--slow"});
  const auto data = testing_support::pattern_bytes(2 * 1024 * 1024);
  auto sent = send_over_tcp("127.0.0.1", printer.port(), data);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  const auto received = printer.wait_for(data.size(), std::chrono::seconds(30));
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

// Early, while we are still sending; late, once every byte has left for the
// system's buffers and the rest of the job would be lost without a word.
TEST(TcpTransport, PrinterThatResetsMidJobFails) {
  const std::vector<std::vector<std::string>> printers{{"--reset-after", "65536"},
                                                       {"--slow", "--reset-after", "1048576"}};
  for (const auto& options : printers) {
    SCOPED_TRACE(options.back());
    testing_support::TempFolder folder;
    testing_support::FakePrinterProcess printer(folder.path() / "received", options);
    auto sent = send_over_tcp("127.0.0.1", printer.port(), testing_support::pattern_bytes(2 * 1024 * 1024));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), stopped_sentence(printer.port()));
  }
}

TEST(TcpTransport, PrintRawChoosesTheNetwork) {
  testing_support::TempFolder folder;
  testing_support::FakePrinterProcess printer(folder.path() / "received");
  const std::vector<std::uint8_t> receipt = {0x1B, 0x40, 'H', 'i', '\n', 0x1D, 0x56, 0x00};
  auto printed = print_raw_blocking(PrinterTarget{PrinterTarget::Tcp{"localhost", printer.port()}}, receipt);
  ASSERT_TRUE(printed.has_value()) << printed.error();
  EXPECT_EQ(printer.wait_for(receipt.size()), receipt);
}

TEST(TcpTransport, RefusedConnectionCannotReach) {
  const auto closed = testing_support::bind_loopback_port();
  const std::string port = std::to_string(closed.port);
  EXPECT_EQ(send_over_tcp("127.0.0.1", closed.port, testing_support::pattern_bytes(10)).error(),
            "Could not reach the printer at 127.0.0.1:" + port + " \u2014 check it is on and on the same network.");
}

TEST(TcpTransport, HostWithNulIsNotLookedUp) {
  using namespace std::string_literals;
  EXPECT_EQ(send_over_tcp("127.0.0.1\0.evil"s, 9100, testing_support::pattern_bytes(1)).error(),
            "Could not find the printer at \"127.0.0.1\0.evil\" \u2014 check the address in printer settings."s);
}

// Runs `body` in a network namespace of its own whose TCP send buffers are
// capped at 16 KiB, so that a printer that stops reading fills them even with
// a payload of 2 MiB (the machine's own buffers take that much without
// blocking). False when namespaces are not permitted.
bool run_with_small_send_buffers(const std::function<void()>& body) {
  bool capped = false;
  const bool entered = testing_support::run_in_private_network([&] {
    std::ofstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    wmem << "4096 16384 16384";
    wmem.close();
    if (!wmem) return;
    capped = true;
    body();
  });
  return entered && capped;
}

TEST(TcpTransport, PrinterThatStopsReadingStopsResponding) {
  bool checked = false;
  const bool entered = run_with_small_send_buffers([&] {
    testing_support::TempFolder folder;
    testing_support::FakePrinterProcess printer(folder.path() / "received", {"--stall"});
    auto sent = send_over_tcp("127.0.0.1", printer.port(), testing_support::pattern_bytes(2 * 1024 * 1024));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), stopped_sentence(printer.port()));
    checked = true;
  });
  if (!entered) GTEST_SKIP() << "needs a private network namespace (root): cannot stall a loopback printer";
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace printers
