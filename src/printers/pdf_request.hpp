#pragma once
// The checks of a PDF print request before any printing starts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace printers {

struct PdfRequest {
  // Absent: the default queue.
  std::optional<std::string> printer_name;
  std::vector<std::uint8_t> pdf;
};

std::expected<PdfRequest, std::string> validate_pdf_request(const std::optional<std::string>& printer_name,
                                                            const std::string& pdf_b64);

}  // namespace printers
