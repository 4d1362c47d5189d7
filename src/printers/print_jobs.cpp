/*
 * Connects the printing commands to the code that does the work. Preparing a job checks its
 * arguments and returns either a job or the sentence that explains the refusal; calling the job
 * then does the blocking part. Jobs with arguments keep them as members, so preparation and
 * execution can happen at different times. Lists are returned as finished JSON text.
 */
#include "printers/print_jobs.hpp"

#include "printers/bluetooth_settings.hpp"
#include "printers/pdf_request.hpp"
#include "printers/print_payload.hpp"
#include "printers/raw_print.hpp"
#include "printers/usb_printers.hpp"
#include "system_printing/pdf_print.hpp"
#include "system_printing/print_queues.hpp"

namespace printers {

std::expected<void, std::string> RawPrintJob::operator()() const { return print_raw_blocking(target, bytes); }

std::expected<RawPrintJob, std::string> prepare_print_raw(const support::Json& target, std::string_view data_b64) {
  auto parsed = parse_printer_target(target);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Decoded under the raw print limit and label, which differ from the constants used for PDF
  // payloads.
  auto bytes = decode_print_payload(data_b64, kRawPayloadLimit, kRawPayloadLabel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Target and bytes are moved into the job, which therefore no longer depends on the text behind
  // data_b64.
  return RawPrintJob{std::move(*parsed), std::move(*bytes)};
}

std::expected<void, std::string> PdfPrintJob::operator()() const {
  return system_printing::print_pdf_blocking(printer_name, pdf);
}

std::expected<PdfPrintJob, std::string> prepare_print_pdf(std::optional<std::string> printer_name,
                                                          const std::string& pdf_b64) {
  auto request = validate_pdf_request(printer_name, pdf_b64);
  if (!request) return std::unexpected(std::move(request.error()));
  // The name comes from the validated request, not from the parameter, so a blank one has already
  // become absent.
  return PdfPrintJob{std::move(request->printer_name), std::move(request->pdf)};
}

std::expected<support::JsonText, std::string> UsbListJob::operator()() const {
  auto printers = enumerate_usb_printers(system_usb_backend());
  if (!printers) return std::unexpected(std::move(printers.error()));
  // The ordered variant keeps the keys of each printer in the order in which they were inserted.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& printer : *printers) list.push_back(to_json(printer));
  // Invalid UTF-8 in a string is replaced by U+FFFD; the default handling would throw. The -1
  // gives compact text on one line.
  return support::JsonText{list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// Returns a plain status with no error branch, so an unreachable printer has to be expressed by
// the status itself.
PrinterStatus StatusJob::operator()() const { return printer_status_blocking(target); }

// Only the target can be refused here; the printer is not contacted until the job is called.
std::expected<StatusJob, std::string> prepare_printer_status(const support::Json& target) {
  auto parsed = parse_printer_target(target);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return StatusJob{std::move(*parsed)};
}

std::expected<support::JsonText, std::string> QueueListJob::operator()() const {
  auto printers = system_printing::printers_list_blocking();
  // A failed query passes its sentence on, which keeps it distinct from an empty list of queues.
  if (!printers) return std::unexpected(std::move(printers.error()));
  return support::JsonText{support::json_text(*printers)};
}

std::expected<void, std::string> BluetoothSettingsJob::operator()() const { return open_bluetooth_settings_blocking(); }

}  // namespace printers
