// Only the kernel's own terminal definitions are included here: they clash
// with the C library's <termios.h>, which knows no arbitrary baud rates.
#include "serial_ports/line_settings.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "support/files.hpp"

namespace serial_ports {
namespace {

// The bits this code decides in each flag word; other bits (such as HUPCL)
// stay as the driver has them.
constexpr tcflag_t kInputMask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                IXON | IXOFF | IXANY;
constexpr tcflag_t kOutputMask = OPOST;
constexpr tcflag_t kLocalMask = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kControlMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;

struct ClassicRate {
  std::uint32_t bits_per_second;
  tcflag_t code;
};

// The rates that have a B-constant; other rates are set as BOTHER with the
// number itself, which programs on the classic interface cannot read back.
constexpr ClassicRate kClassicRates[] = {
    {50, B50},         {75, B75},          {110, B110},        {134, B134},        {150, B150},
    {200, B200},       {300, B300},        {600, B600},        {1200, B1200},      {1800, B1800},
    {2400, B2400},     {4800, B4800},      {9600, B9600},      {19200, B19200},    {38400, B38400},
    {57600, B57600},   {115200, B115200},  {230400, B230400},  {460800, B460800},  {500000, B500000},
    {576000, B576000}, {921600, B921600},  {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t speed_code(std::uint32_t baud_rate) {
  for (const ClassicRate& rate : kClassicRates) {
    if (rate.bits_per_second == baud_rate) return rate.code;
  }
  return BOTHER;
}

std::unexpected<std::string> system_error() { return std::unexpected(support::c_locale_error_text(errno)); }

void make_raw_8n1(termios2& t, std::uint32_t baud_rate) {
  t.c_iflag = (t.c_iflag & ~kInputMask) | IGNPAR;
  t.c_oflag &= ~kOutputMask;
  t.c_lflag &= ~kLocalMask;
  t.c_cflag = (t.c_cflag & ~kControlMask) | CS8 | CREAD | CLOCAL;
  // Reads and writes are bounded by poll(); a read returns what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (baud_rate != 0) {
    // Input speed code 0: the same as the output speed.
    t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | speed_code(baud_rate);
    t.c_ispeed = baud_rate;
    t.c_ospeed = baud_rate;
  }
}

bool same_settings(const termios2& want, const termios2& got, std::uint32_t baud_rate) {
  if ((want.c_iflag & kInputMask) != (got.c_iflag & kInputMask)) return false;
  if ((want.c_oflag & kOutputMask) != (got.c_oflag & kOutputMask)) return false;
  if ((want.c_lflag & kLocalMask) != (got.c_lflag & kLocalMask)) return false;
  if ((want.c_cflag & kControlMask) != (got.c_cflag & kControlMask)) return false;
  if (want.c_cc[VMIN] != got.c_cc[VMIN] || want.c_cc[VTIME] != got.c_cc[VTIME]) return false;
  return baud_rate == 0 || (got.c_ispeed == baud_rate && got.c_ospeed == baud_rate);
}

}  // namespace

std::expected<void, std::string> apply_line_settings(int fd, std::uint32_t baud_rate) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return system_error();
  make_raw_8n1(settings, baud_rate);
  if (::ioctl(fd, TCSETS2, &settings) != 0) return system_error();
  termios2 applied{};
  if (::ioctl(fd, TCGETS2, &applied) != 0) return system_error();
  if (!same_settings(settings, applied, baud_rate)) return std::unexpected(std::string(kSettingsMismatchText));
  return {};
}

std::uint32_t line_output_speed(int fd) {
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

std::expected<std::size_t, int> output_queue_length(int fd) {
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return std::unexpected(errno);
  return static_cast<std::size_t>(queued < 0 ? 0 : queued);
}

bool discard_pending_input_output(int fd) { return ::ioctl(fd, TCFLSH, TCIOFLUSH) == 0; }

bool discard_pending_output(int fd) { return ::ioctl(fd, TCFLSH, TCOFLUSH) == 0; }

}  // namespace serial_ports
