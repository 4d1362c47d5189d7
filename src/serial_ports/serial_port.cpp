#include "serial_ports/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "serial_ports/line_settings.hpp"
#include "support/files.hpp"

namespace serial_ports {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::unexpected<std::string> system_error(int errnum) {
  return std::unexpected(support::c_locale_error_text(errnum));
}

std::unexpected<std::string> timed_out() { return std::unexpected(std::string(kTimedOutText)); }

// Waits for `events` until `deadline`: 1 when ready (or the line reports an
// error, which the following read or write then gives), 0 on time-out, -1
// with errno set on failure.
int wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// How long `bytes` take on the line at `speed` bits per second, 10 bits per
// byte (start, 8 data, stop).
Clock::duration transmit_time(std::size_t bytes, std::uint32_t speed) {
  if (speed == 0) return Clock::duration::zero();
  return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 10 * 1'000'000 / speed);
}

}  // namespace

std::string serial_callout_path(std::string_view path) {
  constexpr std::string_view dial_in = "/dev/tty.";
  if (!path.starts_with(dial_in)) return std::string(path);
  return "/dev/cu." + std::string(path.substr(dial_in.size()));
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      exclusive_(std::exchange(other.exclusive_, false)),
      drained_(std::exchange(other.drained_, true)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    exclusive_ = std::exchange(other.exclusive_, false);
    drained_ = std::exchange(other.drained_, true);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() noexcept {
  if (fd_ < 0) return;
  // The kernel waits for the output queue to empty when a terminal closes
  // (up to 30 s on serial drivers); only flushed output may be waited for.
  if (!drained_) discard_pending_output(fd_);
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  exclusive_ = false;
  drained_ = true;
}

std::expected<void, std::string> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const int ready = wait_until(fd_, POLLOUT, Clock::now() + timeout_);
    if (ready < 0) return system_error(errno);
    if (ready == 0) return timed_out();
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return system_error(errno);
    }
    if (written > 0) drained_ = false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> SerialPort::flush() {
  auto queued = output_queue_length(fd_);
  if (!queued) return system_error(queued.error());
  const std::uint32_t speed = line_output_speed(fd_);
  const auto deadline = Clock::now() + timeout_ + 2 * transmit_time(*queued, speed);
  while (*queued != 0) {
    if (Clock::now() >= deadline) return timed_out();
    // Look at the queue about as often as a few bytes leave, within 1..20 ms.
    const auto pause = std::clamp<Clock::duration>(transmit_time(std::min<std::size_t>(*queued, 16), speed),
                                                   milliseconds(1), milliseconds(20));
    std::this_thread::sleep_for(pause);
    queued = output_queue_length(fd_);
    if (!queued) return system_error(queued.error());
  }
  drained_ = true;
  return {};
}

std::expected<std::size_t, std::string> SerialPort::read_some(std::span<std::uint8_t> buffer,
                                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int ready = wait_until(fd_, POLLIN, deadline);
    if (ready < 0) return system_error(errno);
    if (ready == 0) return timed_out();
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EAGAIN && errno != EINTR) return system_error(errno);
  }
}

std::expected<SerialPort, SerialCommandError> open_serial_port(std::string_view path, std::uint32_t baud_rate,
                                                               std::chrono::milliseconds timeout) {
  const std::string device = serial_callout_path(path);
  // The system would read the path only up to a U+0000 and so open another device.
  if (device.find('\0') != std::string::npos) return std::unexpected(serial_error_text(support::c_locale_error_text(ENOENT)));

  // Non-blocking, so that opening does not wait for the carrier-detect line.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(serial_error_text(support::c_locale_error_text(errno)));
  SerialPort port(fd, timeout);
  auto fail = [](int errnum) { return std::unexpected(serial_error_text(support::c_locale_error_text(errnum))); };

  // A privileged process passes another holder's exclusive mode at open;
  // honour it here, and never end a mode that this handle did not start.
  int already_exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &already_exclusive) == 0 && already_exclusive != 0) return fail(EBUSY);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(serial_error_text(std::string(kExclusiveLockText)));
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  port.exclusive_ = true;

  if (auto applied = apply_line_settings(fd, baud_rate); !applied) {
    return std::unexpected(serial_error_text(std::move(applied.error())));
  }
  if (baud_rate != 0 && !discard_pending_input_output(fd)) return fail(errno);
  return port;
}

}  // namespace serial_ports
