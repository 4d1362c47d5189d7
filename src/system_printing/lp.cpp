/*
 * Words job titles, printer labels and failure sentences, and hands print data to `lp` through
 * run_lp. A run ends in success, in a fixed sentence when no usable outcome came back, or in
 * lp_failure_sentence, which reads the tool's error text.
 */
#include "system_printing/lp.hpp"

#include <algorithm>

#include "support/case_mapping.hpp"
#include "support/child_process.hpp"
#include "support/unicode.hpp"
#include "system_printing/product_name.hpp"

namespace system_printing {

std::string job_title(std::string_view word) {
  // get() is null until the name is set, and an empty view then takes the no-product path:
  // "receipt" becomes "Receipt", while with " Shop " it becomes "Shop receipt".
  const std::string* name = product_name.get();
  return job_title(name != nullptr ? std::string_view(*name) : std::string_view(), word);
}

std::string job_title(std::string_view product, std::string_view word) {
  const std::string_view trimmed = support::trim_white_space(product);
  if (trimmed.empty()) return support::upper_first_character(word);
  return std::string(trimmed) + " " + std::string(word);
}

std::string quoted_queue_label(std::string_view queue_name) { return "\"" + std::string(queue_name) + "\""; }

namespace {

std::string queue_not_found_sentence(std::string_view label) {
  return "The printer " + std::string(label) +
         " was not found on this computer \u2014 pick another printer in printer settings.";
}

}  // namespace

std::string lp_failure_sentence(std::string_view error_output, const std::vector<std::string>& arguments,
                                std::string_view label) {
  // The text is lowered first, so the phrases searched for below must be written in lower case.
  const std::string text = support::to_lower_unicode(error_output);
  auto has = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };
  // "no such file or directory" is read as a missing queue only if the arguments named one with
  // `-d`.
  const bool names_queue = std::find(arguments.begin(), arguments.end(), "-d") != arguments.end();
  if (has("does not exist") || has("not found") || has("unknown destination") ||
      (names_queue && has("no such file or directory"))) {
    return queue_not_found_sentence(label);
  }
  if (has("no default destination")) {
    return "This computer has no default printer \u2014 pick a printer in printer settings.";
  }
  return "Could not send the job to " + std::string(label) +
         " \u2014 check the printer is connected and turned on.";
}

std::expected<void, std::string> run_lp(const std::vector<std::string>& arguments,
                                        std::span<const std::uint8_t> job, std::string_view label) {
  // A NUL would cut a queue name short on its way to `lp` and so address
  // another queue; no queue can have such a name.
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::unexpected(queue_not_found_sentence(label));
  }
  support::ChildRequest request;
  request.program = "lp";
  request.arguments = arguments;
  request.input = job;
  auto outcome = support::run_child(request);
  if (!outcome) {
    if (outcome.error() == support::ChildFailure::not_started) {
      return std::unexpected("Could not print \u2014 the system printing service (CUPS) is not available.");
    }
    return std::unexpected("Could not send the job to " + std::string(label) + ".");
  }
  // A zero exit code is not enough: with input_complete false the run still counts as failed, and
  // empty error text then yields the general "Could not send the job" sentence.
  if (outcome->exited && outcome->exit_code == 0 && outcome->input_complete) return {};
  return std::unexpected(lp_failure_sentence(outcome->error_output, arguments, label));
}

}  // namespace system_printing
