#pragma once
// Handing jobs to the system print queue through the `lp` tool.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace system_printing {

// The title of a print job: "<product name> <word>", or the word with its
// first letter in capitals when there is no product name.
std::string job_title(std::string_view word);
// The same for a given product name; one that is empty once trimmed counts as none.
std::string job_title(std::string_view product, std::string_view word);

// `label` names the printer in sentences: a queue name in double quotes, or
// "the default printer".
std::string quoted_queue_label(std::string_view queue_name);
inline constexpr std::string_view kDefaultPrinterLabel = "the default printer";

// The cashier's sentence for a failed `lp` run, from what `lp` wrote to
// standard error (matched without regard to letter case).
std::string lp_failure_sentence(std::string_view error_output, const std::vector<std::string>& arguments,
                                std::string_view label);

// Runs `lp` with the arguments and the job on its standard input and waits
// for it to end. Nothing on success, else one sentence.
std::expected<void, std::string> run_lp(const std::vector<std::string>& arguments,
                                        std::span<const std::uint8_t> job, std::string_view label);

}  // namespace system_printing
