// What `lpstat -p -d` and `lpstat -v` print: the queues come out once each,
// as single words; a default and every device entry come out trimmed; a
// device URI gets one of the five connection words whatever its letter case;
// and the queue's JSON can always be written.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "support/unicode.hpp"
#include "system_printing/print_queues.hpp"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // The tools' output reaches the parsers as valid UTF-8.
  const std::string text = support::repair_utf8(fuzz::as_text(data, size));

  const system_printing::QueueListing listing = system_printing::parse_queue_listing(text);
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    const std::string& name = listing.names[i];
    fuzz::check(!name.empty() && !support::contains_white_space(name), "a queue name is one word");
    fuzz::check(std::count(listing.names.begin(), listing.names.end(), name) == 1, "each queue once");
  }
  if (listing.default_destination) {
    fuzz::check(!listing.default_destination->empty() &&
                    support::trim_white_space(*listing.default_destination) == *listing.default_destination,
                "a default is trimmed and not empty");
  }

  constexpr std::array<std::string_view, 5> kConnections{"usb", "serial", "bluetooth", "network", "virtual"};
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (auto device = system_printing::parse_device_for_line(line)) {
      fuzz::check(support::trim_white_space(device->first) == device->first &&
                      support::trim_white_space(device->second) == device->second,
                  "name and URI are trimmed");
      const auto connection = system_printing::classify_device_uri(device->second);
      fuzz::check(!connection || std::find(kConnections.begin(), kConnections.end(), *connection) != kConnections.end(),
                  "one of the five connection words");
      fuzz::check(system_printing::classify_device_uri(fuzz::ascii_upper(device->second)) == connection,
                  "letter case does not matter");
      const system_printing::SystemPrinter printer{device->first, false,
                                                   connection ? std::optional<std::string>(*connection) : std::nullopt,
                                                   std::nullopt, std::nullopt};
      const std::string written = support::json_text(printer);
      fuzz::check(support::is_valid_utf8(written) &&
                      support::read_json_text<system_printing::SystemPrinter>(written) == printer,
                  "the queue is written as JSON that reads back");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
