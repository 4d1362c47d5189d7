/*
 * Opens, configures, uses and releases serial lines on pseudo-terminals, so no hardware is needed:
 * the code under test takes the terminal side by path, and PtyPair reads or feeds the other side.
 * Several tests hold a second descriptor on the same path to see the line's settings, its
 * exclusive mode or a lock. A path can be opened again only after the earlier port has ended,
 * which is why ports are scoped, closed or reset along the way. The command functions come last
 * and run over the same kind of line.
 */
#include "serial_ports/serial_port.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "serial_ports/port_commands.hpp"
#include "serial_ports/pty_pair.hpp"

namespace serial_ports {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;

SerialCommandError port_error(std::string text) { return {SerialCommandError::Kind::Port, std::move(text)}; }

// The prefix includes the dot, must stand at the very start and is case-sensitive. "/dev/tty" and
// "/dev/ttyUSB0" therefore stay as they are, and so does a path with a leading space.
TEST(SerialCalloutPath, RewritesOnlyTheDialInPrefix) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/dev/tty.usbserial-1", "/dev/cu.usbserial-1"},
      {"/dev/tty.", "/dev/cu."},
      {"/dev/tty", "/dev/tty"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {" /dev/tty.usbserial-1 ", " /dev/tty.usbserial-1 "},
      {"/dev/cu.usbserial-1", "/dev/cu.usbserial-1"},
      {"/dev/TTY.x", "/dev/TTY.x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serial_callout_path(c.in), c.out) << c.in;
}

// The kind becomes the JSON key, but a wording of its own in the display text. Both conversion
// helpers keep the system's message unchanged and give the Port kind.
TEST(SerialCommandErrorTest, JsonFormAndDisplayText) {
  const SerialCommandError port = port_error("Device or resource busy");
  const SerialCommandError input{SerialCommandError::Kind::InvalidInput, "data is empty"};
  EXPECT_EQ(support::dump_compact(error_value(port)), R"({"Port":"Device or resource busy"})");
  EXPECT_EQ(support::dump_compact(error_value(input)), R"({"InvalidInput":"data is empty"})");
  EXPECT_EQ(port.display_text(), "serial port error: Device or resource busy");
  EXPECT_EQ(input.display_text(), "invalid input: data is empty");
  EXPECT_EQ(io_error_to_serial_error("Operation timed out"), port_error("Operation timed out"));
  EXPECT_EQ(serial_error_text("No such file or directory"), port_error("No such file or directory"));
}

TEST(OpenSerialPort, RefusesPathsThatNameNoTerminal) {
  PtyPair pty;
  const struct {
    std::string path;
    std::string text;
  } cases[] = {
      {"/dev/orlenta-no-such-port", "No such file or directory"},
      // Cut at the U+0000 the path would name the pseudo-terminal.
      {pty.path() + std::string("\0x", 2), "No such file or directory"},
      {" " + pty.path() + " ", "No such file or directory"},
      {"/dev/null", "Inappropriate ioctl for device"},
  };
  // Paths are used exactly as given, without trimming. /dev/null can be opened but is no terminal,
  // so it fails later, with the text for ENOTTY.
  for (const auto& c : cases) {
    auto port = open_serial_port(c.path, 9600);
    ASSERT_FALSE(port) << c.path;
    EXPECT_EQ(port.error(), port_error(c.text)) << c.path;
  }
  EXPECT_TRUE(pty.read_available(50ms).empty());
}

TEST(OpenSerialPort, PutsTheLineIntoRaw8N1AtTheBaudRate) {
  PtyPair pty;
  // Terminal settings belong to the line, so a descriptor opened before shows them.
  const int observer = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The observer has to be opened before the port: once the port holds the line exclusively, a
  // further open would be refused.
  ASSERT_GE(observer, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(observer, &before), 0);
  // Start from the opposite of what is expected: parity, two stop bits, both kinds of flow control
  // and CR translation. A port that left the old flags alone would fail the checks below.
  before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
  before.c_iflag |= IXON | IXOFF | ICRNL;
  ASSERT_EQ(::tcsetattr(observer, TCSANOW, &before), 0);

  auto port = open_serial_port(pty.path(), 19200);
  ASSERT_TRUE(port) << port.error().message;
  termios t{};
  ASSERT_EQ(::tcgetattr(observer, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B19200);
  EXPECT_EQ(::cfgetispeed(&t), B19200);
  // CSIZE covers several bits, so the masked value is compared with CS8 instead of being tested
  // for non-zero.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  // With these input flags on, XON and XOFF bytes would be swallowed and a carriage return would
  // arrive as a line feed.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INPCK), 0u);
  EXPECT_NE(t.c_iflag & IGNPAR, 0u);
  // Canonical mode would hold input back until a line ends, echo would send it back to the device,
  // and ISIG would turn byte 0x03 into a signal.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // Ends the exclusive hold, without which the second open below would report the line as busy.
  port->close();

  // Baud rate 0 keeps the line's speed instead of hanging the line up.
  ASSERT_EQ(::cfsetspeed(&t, B4800), 0);
  ASSERT_EQ(::tcsetattr(observer, TCSANOW, &t), 0);
  auto kept = open_serial_port(pty.path(), 0);
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(::tcgetattr(observer, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B4800);
  ::close(observer);
}

TEST(OpenSerialPort, AcceptsBaudRatesOutsideTheClassicTable) {
  PtyPair pty;
  // 250000 has no B constant in termios, so it cannot be set through the classic speed table. A
  // pseudo-terminal has no real line clock; the test shows that the rate is accepted and data
  // still flows.
  auto port = open_serial_port(pty.path(), 250000);
  ASSERT_TRUE(port) << port.error().message;
  const Bytes bytes{1, 2, 3};
  ASSERT_TRUE(port->write_all(bytes));
  EXPECT_EQ(pty.read_available(), bytes);
}

TEST(OpenSerialPort, IsExclusiveWhileOpenAndFreeAfterwards) {
  PtyPair pty;
  {
    auto first = open_serial_port(pty.path(), 9600);
    ASSERT_TRUE(first) << first.error().message;
    // The hold also counts within one process: a second open is refused just like one from another
    // program.
    auto second = open_serial_port(pty.path(), 9600);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), port_error("Device or resource busy"));
    // A probe has to open the port itself, so it meets the same hold and passes the error on.
    EXPECT_EQ(serial_probe(pty.path(), 9600), std::unexpected(port_error("Device or resource busy")));
  }
  // Closing ended the exclusive mode: anybody may open the line again.
  const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // Starts at a value the call never gives, so the 0 below must come from the ioctl.
  int exclusive = -1;
  ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(other);
  // The port opened here is a temporary and closes again at the end of the statement.
  EXPECT_TRUE(open_serial_port(pty.path(), 9600));
}

TEST(OpenSerialPort, AMovedHandleKeepsThePortUntilItsLastOwnerEnds) {
  PtyPair pty;
  std::optional<SerialPort> owner;
  {
    auto opened = open_serial_port(pty.path(), 9600);
    ASSERT_TRUE(opened) << opened.error().message;
    // The moved-from port ends at the closing brace. It must not close the descriptor that now
    // belongs to `owner`, or the write below would fail.
    owner.emplace(std::move(*opened));
  }
  EXPECT_FALSE(open_serial_port(pty.path(), 9600));
  const Bytes bytes{7, 8};
  ASSERT_TRUE(owner->write_all(bytes));
  ASSERT_TRUE(owner->flush());
  EXPECT_EQ(pty.read_available(), bytes);
  // Destroying the last owner is enough to free the line; no explicit close is needed.
  owner.reset();
  EXPECT_TRUE(open_serial_port(pty.path(), 9600));
}

TEST(OpenSerialPort, HonoursAnotherProgramsHold) {
  PtyPair pty;
  const int holder = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);

  // Another program's exclusive mode: busy, and its mode stays in place.
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  auto busy = open_serial_port(pty.path(), 9600);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), port_error("Device or resource busy"));
  int exclusive = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
  // The refused attempt must not clear a mode it did not set.
  EXPECT_EQ(exclusive, 1);
  // Removes the exclusive mode, so the next refusal can come only from the lock.
  ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);

  // Another program's lock alone.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  auto locked = open_serial_port(pty.path(), 9600);
  ASSERT_FALSE(locked);
  // A lock has its own message, different from the "busy" text of the exclusive mode.
  EXPECT_EQ(locked.error(), port_error(std::string(kExclusiveLockText)));
  ::close(holder);
  // Closing the holder's only descriptor dropped its lock, so the line can be opened again.
  EXPECT_TRUE(open_serial_port(pty.path(), 9600));
}

TEST(SerialPortIo, WritesEveryByteUnchangedAndReadsWithATimeOut) {
  PtyPair pty;
  auto port = open_serial_port(pty.path(), 115200);
  ASSERT_TRUE(port) << port.error().message;

  Bytes all(256);
  // Fills the block with 0 to 255, each value once. Output processing would show up here, for
  // example as 0x0A sent as 0x0D 0x0A.
  std::iota(all.begin(), all.end(), 0);
  ASSERT_TRUE(port->write_all(all));
  ASSERT_TRUE(port->flush());
  EXPECT_EQ(pty.read_available(), all);

  std::uint8_t buffer[16];
  // Silence is reported as an error with the time-out text, not as a successful read of zero
  // bytes.
  auto nothing = port->read_some(buffer, 50ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), kTimedOutText);

  // Carriage return, XON/XOFF and the interrupt character arrive as bytes.
  const Bytes answer{0x0D, 0x11, 0x13, 0x03, 0x0A};
  pty.write(answer);
  Bytes got;
  // One read may return only part of the answer, so the pieces are collected until all five bytes
  // are there.
  while (got.size() < answer.size()) {
    auto n = port->read_some(buffer, 1s);
    ASSERT_TRUE(n) << n.error();
    ASSERT_GT(*n, 0u);
    got.insert(got.end(), buffer, buffer + *n);
  }
  EXPECT_EQ(got, answer);
}

TEST(SerialPortIo, AWriteThatTheDeviceDoesNotTakeTimesOut) {
  PtyPair pty;
  // The third argument limits how long a write may wait; 100 ms keeps this test short.
  auto port = open_serial_port(pty.path(), 9600, 100ms);
  ASSERT_TRUE(port) << port.error().message;
  // Nobody reads the other side, so the line's buffers fill up.
  const Bytes lots(4 << 20, 'x');
  // The 4 MiB are far more than a pseudo-terminal buffers. The write therefore stalls partway and
  // has to give up instead of blocking for good.
  auto written = port->write_all(lots);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), kTimedOutText);
  port->close();
}

TEST(SerialPortIo, AWriteOnAHungUpLineFails) {
  PtyPair pty;
  auto port = open_serial_port(pty.path(), 9600);
  ASSERT_TRUE(port) << port.error().message;
  pty.close_controller();
  const Bytes bytes{1};
  // Closing the controller side hangs the line up, so the write gets EIO instead of waiting for
  // its time limit.
  auto written = port->write_all(bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Input/output error");
}

TEST(SerialCommands, DrawerPulseAndWrittenDataReachTheLine) {
  PtyPair pty;
  const Bytes pulse{0x1B, 0x70, 0x00, 0x19, 0xFA};
  ASSERT_TRUE(open_cash_drawer(pty.path(), 9600));
  EXPECT_EQ(pty.read_available(), pulse);

  // Each command opens and releases the port by itself, which lets the next one use the same path.
  ASSERT_TRUE(serial_write(pty.path(), 9600, pulse));
  EXPECT_EQ(pty.read_available(), pulse);

  const Bytes text{'T', 'o', 't', 'a', 'l', '\n', 0x1D, 0x56, 0x00};
  ASSERT_TRUE(serial_write(pty.path(), 38400, text));
  // The text ends in a zero byte and contains a line feed, so the length must come from the data's
  // size and no newline translation may happen.
  EXPECT_EQ(pty.read_available(), text);

  ASSERT_TRUE(serial_probe(pty.path(), 9600));
  EXPECT_TRUE(pty.read_available(50ms).empty());
}

TEST(SerialCommands, EmptyDataIsRefusedBeforeAnyPortIsOpened) {
  PtyPair pty;
  const SerialCommandError empty{SerialCommandError::Kind::InvalidInput, "data is empty"};
  // The path does not exist either, yet the empty data is what gets reported.
  EXPECT_EQ(serial_write("/dev/orlenta-no-such-port", 9600, {}), std::unexpected(empty));
  // The port stays free: nothing held it for exclusive use.
  auto held = open_serial_port(pty.path(), 9600);
  ASSERT_TRUE(held);
  // `held` still owns the line. An attempt to open it would give the busy error, so this answer
  // shows that none was made.
  EXPECT_EQ(serial_write(pty.path(), 9600, {}), std::unexpected(empty));
}

TEST(SerialCommands, APortThatDoesNotOpenIsThePortError) {
  const SerialCommandError missing = port_error("No such file or directory");
  const Bytes data{1};
  // All three commands hand on the error from opening unchanged.
  EXPECT_EQ(serial_write("/dev/orlenta-no-such-port", 9600, data), std::unexpected(missing));
  EXPECT_EQ(serial_probe("/dev/orlenta-no-such-port", 9600), std::unexpected(missing));
  EXPECT_EQ(open_cash_drawer("/dev/tty.orlenta-no-such-port", 9600), std::unexpected(missing));
}

}  // namespace
}  // namespace serial_ports
