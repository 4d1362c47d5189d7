/*
 * Turns the raw arguments of a PDF print request into a checked request: the printer name is
 * trimmed, the payload decoded and its first bytes compared with the PDF signature.
 */
#include "printers/pdf_request.hpp"

#include "printers/print_payload.hpp"
#include "support/unicode.hpp"

namespace printers {

std::expected<PdfRequest, std::string> validate_pdf_request(const std::optional<std::string>& printer_name,
                                                            const std::string& pdf_b64) {
  PdfRequest request;
  if (printer_name) {
    std::string_view trimmed = support::trim_white_space(*printer_name);
    // A blank name stays absent, so it selects the default queue like a missing one.
    if (!trimmed.empty()) request.printer_name = std::string(trimmed);
  }
  auto pdf = decode_print_payload(pdf_b64, kPdfPayloadLimit, kPdfPayloadLabel);
  if (!pdf) return std::unexpected(pdf.error());
  constexpr std::uint8_t kMagic[] = {'%', 'P', 'D', 'F'};
  // The size is tested first because the comparison reads four bytes. Only the start is checked,
  // so a document damaged further on still passes.
  if (pdf->size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), pdf->begin())) {
    return std::unexpected("The document could not be printed because it is not a PDF.");
  }
  request.pdf = std::move(*pdf);
  return request;
}

}  // namespace printers
