#pragma once
// Printing a PDF document on a system print queue.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace system_printing {

// Without a printer name the printing system's default queue prints. The PDF
// goes to `lp` unchanged, so the printing system renders it.
std::expected<void, std::string> print_pdf_blocking(const std::optional<std::string>& printer_name,
                                                    const std::vector<std::uint8_t>& pdf);

}  // namespace system_printing
