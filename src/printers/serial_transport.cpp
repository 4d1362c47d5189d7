/*
 * Opens the serial port, writes the whole job and flushes it, turning a failure at either stage
 * into a sentence for the cashier.
 */
#include "printers/serial_transport.hpp"

#include "printers/stopped_printing.hpp"
#include "serial_ports/serial_port.hpp"
#include "support/case_mapping.hpp"

namespace printers {

std::expected<void, std::string> send_over_serial(const std::string& port, std::uint32_t baud,
                                                  std::span<const std::uint8_t> bytes) {
  auto opened = serial_ports::open_serial_port(port, baud);
  if (!opened) {
    // The cause is told only from words in the error text, so a change in that wording can change
    // the advice. Lowercasing lets "Access" match "access".
    const std::string text = support::to_lower_unicode(opened.error().display_text());
    if (text.find("busy") != std::string::npos || text.find("access") != std::string::npos ||
        text.find("denied") != std::string::npos) {
      return std::unexpected("The printer port " + port +
                             " is in use by another program \u2014 close it and try again.");
    }
    return std::unexpected("Could not open the printer port " + port +
                           " \u2014 check the printer is plugged in (or paired) and turned on.");
  }
  // The port closes when `opened` goes out of scope, on every path.
  if (!opened->write_all(bytes) || !opened->flush()) {
    // A failed write skips the flush. A failed flush counts as a stopped printer too, even though
    // the write succeeded.
    return std::unexpected(stopped_printing_sentence("The printer on " + port));
  }
  return {};
}

}  // namespace printers
