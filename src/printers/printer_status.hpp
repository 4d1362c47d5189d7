#pragma once
// Live printer status: the ESC/POS real-time status requests (DLE EOT n)
// over TCP or a serial port, and the record the page gets back. Not reaching
// a printer is a status too, never an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "printers/printer_target.hpp"
#include "support/json_record.hpp"

namespace printers {

struct PrinterStatus {
  // "ready", "offline", "attention" or "unknown"
  std::string state;
  // Connected, or the port opened.
  bool reachable = false;
  // Absent when the printer gave no valid answer to that request.
  std::optional<bool> online;
  std::optional<bool> cover_open;
  // "ok", "near_end", "out" or "unknown"
  std::string paper;
  // One sentence for the cashier.
  std::optional<std::string> detail;

  // Every key in declared order, as the table below lists them; absent values are null.
  std::string to_json_text() const;
};

constexpr auto json_record(std::type_identity<PrinterStatus>) {
  using support::optional_field, support::required_field;
  return support::record_table("PrinterStatus", required_field("state", &PrinterStatus::state),
                               required_field("reachable", &PrinterStatus::reachable),
                               optional_field("online", &PrinterStatus::online),
                               optional_field("cover_open", &PrinterStatus::cover_open),
                               required_field("paper", &PrinterStatus::paper),
                               optional_field("detail", &PrinterStatus::detail));
}

PrinterStatus status_unknown(std::string detail);
PrinterStatus status_offline(std::string detail);

// Each answer is the one byte the printer sent for that request, or absent.
PrinterStatus decode_escpos_status(std::optional<std::uint8_t> printer, std::optional<std::uint8_t> cause,
                                   std::optional<std::uint8_t> paper);

// One line to a printer: sending a request (false when it failed) and
// reading one answer byte (absent on failure, time-out or end of stream).
struct StatusLine {
  std::function<bool(std::span<const std::uint8_t>)> send;
  std::function<std::optional<std::uint8_t>()> read_byte;
};

// The three requests in order; a printer that does not answer the first is
// not asked the others.
PrinterStatus run_status_exchange(const StatusLine& line);

// Always a status; the wait is bounded (1.5 s per address to connect, 700 ms
// per send and per read).
PrinterStatus printer_status_blocking(const PrinterTarget& target);

}  // namespace printers
