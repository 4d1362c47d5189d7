/*
 * Exercises serial printing on a pseudo-terminal, whose path stands for the printer port while the
 * test holds the device side. One case enters through print_raw_blocking and the others call
 * send_over_serial directly, comparing the complete sentence a user would read.
 */
#include "printers/serial_transport.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "printers/raw_print.hpp"
#include "serial_ports/pty_pair.hpp"
#include "serial_ports/serial_port.hpp"

namespace printers {
namespace {

using serial_ports::testing::PtyPair;

TEST(SerialTransport, PrintRawWritesTheBytesToThePort) {
  PtyPair pty;
  std::vector<std::uint8_t> receipt(3000);
  // The cast wraps at 256, so the receipt holds all byte values, including control characters that
  // a terminal not in raw mode would alter.
  for (std::size_t i = 0; i < receipt.size(); ++i) receipt[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> received;
  // The device side reads while the job writes and waits for the line to drain.
  std::thread device([&] {
    while (received.size() < receipt.size()) {
      auto more = pty.read_available(std::chrono::milliseconds(3000));
      // An empty read ends the loop even if bytes are missing, so the join returns and the
      // comparison shows the shortfall.
      if (more.empty()) break;
      received.insert(received.end(), more.begin(), more.end());
    }
  });
  auto printed = print_raw_blocking(PrinterTarget{PrinterTarget::Serial{pty.path(), 115200}}, receipt);
  // Join before the assertion: a failed ASSERT returns at once, and destroying a joinable thread
  // terminates the program.
  device.join();
  ASSERT_TRUE(printed.has_value()) << printed.error();
  EXPECT_EQ(received, receipt);
}

TEST(SerialTransport, PortHeldByAnotherProgramIsInUse) {
  PtyPair pty;
  auto holder = serial_ports::open_serial_port(pty.path(), 9600);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(send_over_serial(pty.path(), 9600, std::vector<std::uint8_t>{1}).error(),
            "The printer port " + pty.path() + " is in use by another program \u2014 close it and try again.");
}

TEST(SerialTransport, MissingDeviceCannotBeOpenedAndKeepsTheConfiguredName) {
  EXPECT_EQ(send_over_serial("/dev/tty.orlenta-missing-printer", 9600, std::vector<std::uint8_t>{1}).error(),
            "Could not open the printer port /dev/tty.orlenta-missing-printer \u2014 check the printer is plugged in "
            "(or paired) and turned on.");
}

TEST(SerialTransport, DeviceThatStopsTakingDataStopsResponding) {
  PtyPair pty;  // nothing ever reads the device side
  const std::vector<std::uint8_t> job(2 * 1024 * 1024, 'x');
  EXPECT_EQ(send_over_serial(pty.path(), 9600, job).error(),
            "The printer on " + pty.path() + " stopped responding while printing \u2014 check it has paper and try again.");
}

}  // namespace
}  // namespace printers
