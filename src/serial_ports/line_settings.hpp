#pragma once
// Terminal line settings of an open serial port, through the kernel's
// termios2 interface so that any baud rate can be set, not only the
// historical B-constants.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace serial_ports {

inline constexpr std::string_view kSettingsMismatchText = "Settings did not apply correctly";

// Raw mode, receiver on, modem-status lines ignored, 8 data bits, no parity
// (parity errors ignored), 1 stop bit, no RTS/CTS or XON/XOFF flow control;
// `baud_rate` for both directions, or the line's current speed when it is 0
// (setting speed 0 would hang the line up). The modem-control lines are not
// touched. The settings are read back; a difference gives
// kSettingsMismatchText, a failing call the system's text.
std::expected<void, std::string> apply_line_settings(int fd, std::uint32_t baud_rate);

// The line's output speed in bits per second, 0 when it cannot be read.
std::uint32_t line_output_speed(int fd);

// Bytes still waiting in the driver's output queue, or the errno value.
std::expected<std::size_t, int> output_queue_length(int fd);

// Discards what waits in the input and output queues; false with errno set on failure.
bool discard_pending_input_output(int fd);
// Discards what waits in the output queue only.
bool discard_pending_output(int fd);

}  // namespace serial_ports
