/*
 * Sends a job's bytes down the one transport that fits the target and passes that transport's
 * result back unchanged. A system queue goes through `lp` with the raw option; the serial, TCP and
 * USB kinds go to their own senders.
 */
#include "printers/raw_print.hpp"

#include "printers/serial_transport.hpp"
#include "printers/tcp_transport.hpp"
#include "printers/usb_printers.hpp"
#include "system_printing/lp.hpp"

namespace printers {
namespace {

// Joins several lambdas into one object whose call operators overload each other, so the
// argument's type selects the lambda.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::expected<void, std::string> print_raw_blocking(const PrinterTarget& target, std::span<const std::uint8_t> bytes,
                                                    UsbBackend& usb) {
  // `std::visit` needs a match for every kind in the variant, so adding a kind without a lambda
  // here fails to compile.
  return std::visit(
      Overloaded{
          [&](const PrinterTarget::Os& os) {
            return system_printing::run_lp({"-d", os.name, "-o", "raw", "-t", system_printing::job_title("receipt")},
                                           bytes, system_printing::quoted_queue_label(os.name));
          },
          [&](const PrinterTarget::Serial& serial) { return send_over_serial(serial.port, serial.baud, bytes); },
          [&](const PrinterTarget::Tcp& tcp) { return send_over_tcp(tcp.host, tcp.port, bytes); },
          [&](const PrinterTarget::Usb& target) { return send_to_usb_printer(usb, target, bytes); },
      },
      target.kind);
}

}  // namespace printers
