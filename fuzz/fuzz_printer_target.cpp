// Printer targets from the page's JSON: the verdict is deterministic, a
// refusal is a sentence, and an accepted target carries usable values (a
// named queue, a host with a port, a device with a speed).
#include <string>

#include "fuzz_check.hpp"
#include "printers/printer_target.hpp"

namespace {

using printers::PrinterTarget;

std::string verdict(const std::expected<PrinterTarget, std::string>& target) {
  return target ? std::to_string(target->kind.index()) : target.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = support::parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  auto target = printers::parse_printer_target(*value);
  fuzz::check(verdict(printers::parse_printer_target(*value)) == verdict(target), "the verdict is deterministic");
  if (!target) {
    fuzz::check(!target.error().empty() && target.error().back() == '.', "a refusal is a sentence");
    return 0;
  }
  if (auto* os = std::get_if<PrinterTarget::Os>(&target->kind)) {
    fuzz::check(!os->name.empty(), "a queue has a name");
  } else if (auto* tcp = std::get_if<PrinterTarget::Tcp>(&target->kind)) {
    fuzz::check(!tcp->host.empty() && tcp->port != 0, "a network printer has a host and a port");
  } else if (auto* serial = std::get_if<PrinterTarget::Serial>(&target->kind)) {
    fuzz::check(!serial->port.empty() && serial->baud != 0, "a serial printer has a device and a speed");
  }
  return 0;
}
