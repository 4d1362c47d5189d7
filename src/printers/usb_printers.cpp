/*
 * Finds attached USB devices that have a printer-class bulk output endpoint, describes them for
 * display and selection, and sends raw bytes to one. Sending enumerates and picks a printer, then
 * takes a second device list and finds the same device there by vendor id, product id and path,
 * because an index is meaningful only within its own list. On that device the order is fixed:
 * open, claim the interface, choose the alternate setting, transfer, release. Failures come back
 * as sentences meant for the user.
 */
#include "printers/usb_printers.hpp"

#include <algorithm>
#include <cstdio>

#include "printers/stopped_printing.hpp"
#include "support/case_mapping.hpp"
#include "support/unicode.hpp"

namespace printers {
namespace {

constexpr std::uint8_t kPrinterClass = 7;
constexpr std::size_t kChunkSize = 4096;
constexpr unsigned kTransferTimeoutMs = 10000;
constexpr std::string_view kUsbUnavailable = "USB is not available on this computer.";

// A 16-bit value needs at most four hex digits, so with the terminator it fills the five bytes
// exactly; 1208 gives "04b8".
std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// Bus 1, address 5 gives "1-5". A device that is plugged in again usually gets a new address, so
// the path is good only while it stays attached.
std::string device_path(UsbDeviceList& devices, std::size_t device) {
  return std::to_string(devices.bus_number(device)) + "-" + std::to_string(devices.device_address(device));
}

std::optional<PrinterEndpoint> first_printer_bulk_out(const UsbConfigDescriptor& config) {
  for (const auto& interface : config.interfaces) {
    for (const UsbAltSetting& setting : interface) {
      if (setting.interface_class != kPrinterClass) continue;
      for (const UsbEndpointDescriptor& endpoint : setting.endpoints) {
        // Bit 7 of the address is the direction: 0x02 is an output endpoint, 0x82 an input one.
        const bool host_to_device = (endpoint.address & 0x80) == 0;
        // The low two bits hold the transfer type, and 2 is bulk; the higher bits have other uses
        // and are masked off.
        const bool bulk = (endpoint.attributes & 3) == 2;
        if (host_to_device && bulk) {
          return PrinterEndpoint{setting.interface_number, setting.alternate_setting, endpoint.address};
        }
      }
    }
  }
  return std::nullopt;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string open_failed_sentence(const std::string& name) {
  return "Could not open \"" + name + "\" \u2014 another program may be using it. Close it and try again.";
}

// A path tells identical printers apart, so a match at that path wins. Without one, the first
// match in list order is taken, which still finds a printer by its ids after its address has
// changed. The result points into `printers`, which must outlive it.
const UsbPrinter* select_printer(const std::vector<UsbPrinter>& printers, const PrinterTarget::Usb& target) {
  if (target.path) {
    for (const UsbPrinter& printer : printers) {
      if (printer.path == target.path && usb_printer_matches_target(printer, target)) return &printer;
    }
  }
  for (const UsbPrinter& printer : printers) {
    if (usb_printer_matches_target(printer, target)) return &printer;
  }
  return nullptr;
}

// Sends every byte in chunks; false when the printer stops taking data.
bool transfer_all(UsbDeviceHandle& handle, std::uint8_t endpoint, std::span<const std::uint8_t> bytes) {
  // 10000 bytes go out as chunks of 4096, 4096 and 1808. Empty input makes no transfer and counts
  // as sent.
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
    std::span<const std::uint8_t> chunk = bytes.subspan(offset, std::min(kChunkSize, bytes.size() - offset));
    std::size_t sent = 0;
    while (sent < chunk.size()) {
      const UsbTransferResult result = handle.bulk_transfer(endpoint, chunk.subspan(sent), kTransferTimeoutMs);
      // A timeout or interruption that still moved some bytes is progress, and the loop resumes
      // right after them. Zero bytes end the job whatever the status, which keeps a stalled
      // printer from looping forever; a failed status ends it even if bytes were moved.
      const bool progress = result.transferred > 0 && (result.status == UsbTransferStatus::completed ||
                                                       result.status == UsbTransferStatus::timed_out ||
                                                       result.status == UsbTransferStatus::interrupted);
      if (!progress) return false;
      // The clamp keeps `sent` within the chunk, so the next subspan stays valid.
      sent += std::min(result.transferred, chunk.size() - sent);
    }
  }
  return true;
}

}  // namespace

nlohmann::ordered_json to_json(const UsbPrinter& printer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = printer.key;
  out["name"] = printer.name;
  out["manufacturer"] = or_null(printer.manufacturer);
  out["model"] = or_null(printer.model);
  out["vid"] = or_null(printer.vid);
  out["pid"] = or_null(printer.pid);
  out["serial"] = or_null(printer.serial);
  out["path"] = or_null(printer.path);
  out["command_set"] = or_null(printer.command_set);
  return out;
}

std::optional<PrinterEndpoint> find_printer_bulk_out_endpoint(UsbDeviceList& devices, std::size_t device) {
  std::optional<UsbConfigDescriptor> config = devices.active_config_descriptor(device);
  // The active configuration may be unreadable, so index 0 is tried next. If both fail, the device
  // is treated like one without a printer endpoint.
  if (!config) config = devices.config_descriptor(device, 0);
  if (!config) return std::nullopt;
  return first_printer_bulk_out(*config);
}

// "Acme" and "T20" give "Acme T20"; "Acme" alone gives "Acme printer"; with neither text the ids
// are used, as in "USB printer 1234:0a0b". Texts of white space alone count as missing.
std::string usb_printer_name(const std::optional<std::string>& manufacturer, const std::optional<std::string>& model,
                             std::uint16_t vid, std::uint16_t pid) {
  const std::string m(support::trim_white_space(manufacturer.value_or("")));
  const std::string p(support::trim_white_space(model.value_or("")));
  if (m.empty() && p.empty()) return "USB printer " + hex4(vid) + ":" + hex4(pid);
  if (m.empty()) return p;
  if (p.empty()) return m + " printer";
  // Many product strings already begin with the maker's name; comparing without case turns "Acme"
  // and "ACME T20" into "ACME T20", not "Acme ACME T20".
  if (support::to_lower_unicode(p).starts_with(support::to_lower_unicode(m))) return p;
  return m + " " + p;
}

std::expected<std::vector<UsbPrinter>, std::string> enumerate_usb_printers(UsbBackend& usb) {
  auto devices = usb.list_devices();
  if (!devices) {
    if (devices.error() == UsbListFailure::no_context) return std::unexpected(std::string(kUsbUnavailable));
    return std::unexpected("Could not list the USB devices on this computer.");
  }
  UsbDeviceList& list = **devices;
  std::vector<UsbPrinter> printers;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // This check needs no open handle, so devices that are not printers are skipped without being
    // opened.
    if (!find_printer_bulk_out_endpoint(list, i)) continue;
    const auto descriptor = list.device_descriptor(i);
    if (!descriptor) continue;
    UsbPrinter printer;
    // A printer that does not open is still listed. Its texts stay absent, so its name and key
    // come from the ids alone.
    if (auto handle = list.open(i)) {
      auto read = [&](std::uint8_t index) {
        // String descriptor 0 holds the language table, not a text, so it must not be read as one.
        return index == 0 ? std::nullopt : handle->string_descriptor(index);
      };
      printer.manufacturer = read(descriptor->manufacturer_index);
      printer.model = read(descriptor->product_index);
      printer.serial = read(descriptor->serial_number_index);
      // A blank serial identifies nothing; dropping it keeps it out of the key and out of
      // matching.
      if (printer.serial && support::trim_white_space(*printer.serial).empty()) printer.serial.reset();
    }
    printer.vid = descriptor->vendor_id;
    printer.pid = descriptor->product_id;
    printer.name = usb_printer_name(printer.manufacturer, printer.model, *printer.vid, *printer.pid);
    // With serial "SN42" the key is "usb:1234:0a0b:SN42". Devices of one model without serials
    // share a key, and only their paths differ.
    printer.key = "usb:" + hex4(*printer.vid) + ":" + hex4(*printer.pid);
    if (printer.serial) printer.key += ":" + *printer.serial;
    printer.path = device_path(list, i);
    printers.push_back(std::move(printer));
  }
  return printers;
}

// A field rejects only when both sides know it and differ, so a target with serial "SN42" still
// matches a printer whose serial could not be read. Once an id is given, the path is not compared
// here; select_printer has its own pass for that. A target without ids must match by path.
bool usb_printer_matches_target(const UsbPrinter& printer, const PrinterTarget::Usb& target) {
  if (target.vid && printer.vid && *target.vid != *printer.vid) return false;
  if (target.pid && printer.pid && *target.pid != *printer.pid) return false;
  if (target.serial && printer.serial && !target.serial->empty() && !printer.serial->empty() &&
      *target.serial != *printer.serial) {
    return false;
  }
  if (target.vid || target.pid) return true;
  return target.path && printer.path && *target.path == *printer.path;
}

std::expected<void, std::string> send_to_usb_printer(UsbBackend& usb, const PrinterTarget::Usb& target,
                                                     std::span<const std::uint8_t> bytes) {
  // `printer` and `name` below refer into this vector, so it has to live until the function
  // returns.
  auto printers = enumerate_usb_printers(usb);
  if (!printers) return std::unexpected(printers.error());
  const UsbPrinter* printer = select_printer(*printers, target);
  if (printer == nullptr) {
    if (target.vid && target.pid) {
      return std::unexpected("The USB printer (" + hex4(*target.vid) + ":" + hex4(*target.pid) +
                             ") is not connected \u2014 check the cable and that the printer is turned on.");
    }
    return std::unexpected("The USB printer is not connected \u2014 check the cable and that the printer is turned on.");
  }
  const std::string& name = printer->name;

  auto devices = usb.list_devices();
  if (!devices) {
    if (devices.error() == UsbListFailure::no_context) return std::unexpected(std::string(kUsbUnavailable));
    return std::unexpected(open_failed_sentence(name));
  }
  UsbDeviceList& list = **devices;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < list.size() && !found; ++i) {
    const auto descriptor = list.device_descriptor(i);
    // The path must agree as well as the ids, or an identical second printer could be taken. A
    // device that got a new address since the first list is reported as not connected.
    if (descriptor && descriptor->vendor_id == printer->vid && descriptor->product_id == printer->pid &&
        device_path(list, i) == printer->path) {
      found = i;
    }
  }
  if (!found) return std::unexpected("\"" + name + "\" is not connected \u2014 check the cable.");

  const auto endpoint = find_printer_bulk_out_endpoint(list, *found);
  if (!endpoint) return std::unexpected(open_failed_sentence(name));
  // Declared after `devices`, so the handle is destroyed first, as UsbDeviceList requires.
  auto handle = list.open(*found);
  if (!handle) return std::unexpected(open_failed_sentence(name));
  // This has to come before the claim: in libusb it is claiming that detaches a kernel driver
  // holding the interface, and releasing that attaches it again.
  handle->set_auto_detach_kernel_driver();
  if (!handle->claim_interface(endpoint->interface_number)) return std::unexpected(open_failed_sentence(name));
  // Setting 0 is the one an interface starts in, so only another one has to be requested, and only
  // after the claim.
  if (endpoint->alternate_setting != 0) {
    handle->set_alt_setting(endpoint->interface_number, endpoint->alternate_setting);
  }
  const bool sent = transfer_all(*handle, endpoint->endpoint_address, bytes);
  // Released before the result is looked at, so a failed transfer gives the interface back too.
  handle->release_interface(endpoint->interface_number);
  if (!sent) {
    return std::unexpected(stopped_printing_sentence("\"" + name + "\""));
  }
  return {};
}

}  // namespace printers
