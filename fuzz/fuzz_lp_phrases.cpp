// The phrases of `lp`'s standard error: any output yields one of the three
// sentences, the match ignores letter case, and naming a queue can only
// change the sentence into "not found".
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "system_printing/lp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view output = fuzz::as_text(data, size);
  const std::string label = system_printing::quoted_queue_label("Kitchen");
  const std::vector<std::string> named{"-d", "Kitchen"};
  const std::vector<std::string> unnamed{};

  const std::string sentence = system_printing::lp_failure_sentence(output, unnamed, label);
  const std::string not_found =
      system_printing::lp_failure_sentence("lp: Error - The printer or class does not exist.", named, label);
  const std::string no_default =
      system_printing::lp_failure_sentence("lp: Error - no default destination available.", unnamed, label);
  const std::string generic = system_printing::lp_failure_sentence("", unnamed, label);
  fuzz::check(sentence == not_found || sentence == no_default || sentence == generic, "one of the three sentences");

  std::string upper(output);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fuzz::check(system_printing::lp_failure_sentence(upper, unnamed, label) == sentence, "letter case does not matter");

  const std::string with_queue = system_printing::lp_failure_sentence(output, named, label);
  fuzz::check(with_queue == sentence || with_queue == not_found, "naming a queue can only make it not found");
  return 0;
}
