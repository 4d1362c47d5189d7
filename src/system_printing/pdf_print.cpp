/*
 * Titles the job and leaves out `-d` when no printer is named, which also keeps
 * lp_failure_sentence from reading "no such file or directory" as a missing queue.
 */
#include "system_printing/pdf_print.hpp"

#include "system_printing/lp.hpp"

namespace system_printing {

std::expected<void, std::string> print_pdf_blocking(const std::optional<std::string>& printer_name,
                                                    const std::vector<std::uint8_t>& pdf) {
  const std::string title = job_title("document");
  if (!printer_name) return run_lp({"-t", title}, pdf, kDefaultPrinterLabel);
  return run_lp({"-d", *printer_name, "-t", title}, pdf, quoted_queue_label(*printer_name));
}

}  // namespace system_printing
