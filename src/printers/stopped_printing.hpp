#pragma once
// The cashier's sentence for a printer that stopped taking the job's bytes,
// whichever line it is on.

#include <string>
#include <string_view>

namespace printers {

// `printer` names the printer as the sentence's subject, e.g. "The printer at 10.0.0.5:9100".
inline std::string stopped_printing_sentence(std::string_view printer) {
  return std::string(printer) + " stopped responding while printing \u2014 check it has paper and try again.";
}

}  // namespace printers
