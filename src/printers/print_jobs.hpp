#pragma once
// The printing commands as their task runs them: the arguments are validated
// in the task, and the returned job does the blocking work on the blocking
// pool. A job that ends without a result answers `kJobStoppedSentence`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printers/printer_status.hpp"
#include "printers/printer_target.hpp"
#include "support/json.hpp"

namespace printers {

// The answer when a blocking job ends without a result, for every printing command.
inline constexpr std::string_view kJobStoppedSentence = "The print job stopped unexpectedly. Please try again.";

struct RawPrintJob {
  PrinterTarget target;
  std::vector<std::uint8_t> bytes;
  std::expected<void, std::string> operator()() const;
};

// The target is validated before the payload; the first sentence is the answer.
std::expected<RawPrintJob, std::string> prepare_print_raw(const support::Json& target, std::string_view data_b64);

struct PdfPrintJob {
  std::optional<std::string> printer_name;  // absent: the default queue
  std::vector<std::uint8_t> pdf;
  std::expected<void, std::string> operator()() const;
};

std::expected<PdfPrintJob, std::string> prepare_print_pdf(std::optional<std::string> printer_name,
                                                          const std::string& pdf_b64);

// The USB printers attached now, as the JSON text of an array.
struct UsbListJob {
  std::expected<support::JsonText, std::string> operator()() const;
};

inline UsbListJob prepare_list_usb_printers() { return {}; }

// Asks the printer how it is; never fails once the target is valid.
struct StatusJob {
  PrinterTarget target;
  PrinterStatus operator()() const;
};

std::expected<StatusJob, std::string> prepare_printer_status(const support::Json& target);

// The system's print queues, as the JSON text of an array.
struct QueueListJob {
  std::expected<support::JsonText, std::string> operator()() const;
};

inline QueueListJob prepare_printers_list() { return {}; }

struct BluetoothSettingsJob {
  std::expected<void, std::string> operator()() const;
};

inline BluetoothSettingsJob prepare_open_bluetooth_settings() { return {}; }

}  // namespace printers
