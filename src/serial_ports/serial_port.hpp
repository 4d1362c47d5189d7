#pragma once
// The one opener of serial ports for the whole program: exclusive access,
// raw 8N1 without flow control, bounded waits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "serial_ports/serial_error.hpp"

namespace serial_ports {

// The bound of each read wait and each wait for the device to take data.
inline constexpr std::chrono::milliseconds kSerialTimeout{2000};

inline constexpr std::string_view kExclusiveLockText = "Unable to acquire exclusive lock on serial port";
inline constexpr std::string_view kTimedOutText = "Operation timed out";

// A path that begins with "/dev/tty." becomes "/dev/cu." and the rest of it;
// every other path is returned unchanged (nothing is trimmed).
std::string serial_callout_path(std::string_view path);

// An open serial port, held for exclusive use until it is closed or dropped.
// The descriptor stays non-blocking: every wait is a poll() with a bound.
class SerialPort {
 public:
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Writes every byte. Each wait for the device to accept data lasts at most
  // the port's time-out, then fails with kTimedOutText. Part of the bytes may
  // have left when it fails.
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);

  // Waits until the driver has handed every written byte to the device: at
  // most the time the queued bytes take at the line's speed (twice, for
  // slack) plus the port's time-out, then kTimedOutText.
  std::expected<void, std::string> flush();

  // Waits at most `timeout` for data and reads what is there: the number of
  // bytes read (0 at end of file), kTimedOutText when nothing came, the
  // system's text when the line failed (a hung-up line: "Input/output error").
  std::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer,
                                                    std::chrono::milliseconds timeout);

  std::chrono::milliseconds timeout() const noexcept { return timeout_; }

  // Releases the port; also done when the handle is dropped. Output that was
  // written but not flushed is discarded, so closing never waits on a device
  // that stopped taking data.
  void close() noexcept;

 private:
  friend std::expected<SerialPort, SerialCommandError> open_serial_port(std::string_view,
                                                                        std::uint32_t,
                                                                        std::chrono::milliseconds);
  SerialPort(int fd, std::chrono::milliseconds timeout) noexcept : fd_(fd), timeout_(timeout) {}

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  // Whether this handle put the terminal into exclusive mode (and so must end it).
  bool exclusive_ = false;
  // False while written bytes may still wait in the driver's output queue.
  bool drained_ = true;
};

// Opens the call-out path of `path` for exclusive use (the terminal's
// exclusive mode and an exclusive non-blocking lock), without making it the
// controlling terminal and without touching DTR, in raw 8N1 at `baud_rate`
// (0 keeps the line's speed) with no flow control. Pending input and output
// are discarded when `baud_rate` is not 0. A failure is `Port` with the
// system's text, kExclusiveLockText, or the settings' read-back text.
std::expected<SerialPort, SerialCommandError> open_serial_port(std::string_view path, std::uint32_t baud_rate,
                                                               std::chrono::milliseconds timeout = kSerialTimeout);

}  // namespace serial_ports
