/*
 * Builds the list of serial ports from sysfs and renders it as JSON. The entries of the tty class
 * are sorted and described one by one: the folder name reveals Bluetooth links, and a walk up the
 * real device path separates USB ports from the rest. An entry that cannot be described is
 * dropped, so only a failure to read the class folder fails the whole list. The name filter is
 * separate and left to the caller.
 */
#include "serial_ports/port_listing.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "support/files.hpp"

namespace serial_ports {
namespace fs = std::filesystem;
namespace {

// A sysfs attribute without its line end; nothing when it cannot be read.
std::optional<std::string> read_attribute(const fs::path& path) {
  auto text = support::read_file_limited(path, 4096);
  if (!text) return std::nullopt;
  // Only the last line end goes; the inner ones stay, and device_name needs them to split uevent
  // into lines.
  if (text->ends_with('\n')) text->pop_back();
  return std::move(*text);
}

// A USB id as sysfs writes it (four hexadecimal digits); 0 when unreadable.
std::uint16_t read_usb_id(const fs::path& path) {
  const auto text = read_attribute(path);
  if (!text) return 0;
  std::uint16_t id = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id, 16);
  // Parsing stops at the first character that is not a hex digit, so the end check refuses
  // trailing text: "0a0b" gives 2571, "0a0bx" gives 0. A value above FFFF also gives 0.
  if (ec != std::errc() || end != text->data() + text->size() || text->empty()) return 0;
  return id;
}

// The device file's name below /dev, as the kernel announces it.
std::string device_name(const fs::path& entry) {
  if (const auto uevent = read_attribute(entry / "uevent")) {
    std::string_view rest = *uevent;
    while (!rest.empty()) {
      const auto line_end = rest.find('\n');
      const std::string_view line = rest.substr(0, line_end);
      // "DEVNAME=ttyUSB0" gives "ttyUSB0". An empty value is passed over, and the folder name
      // serves instead.
      if (line.starts_with("DEVNAME=") && line.size() > 8) return std::string(line.substr(8));
      // The last line has no line end. Without this break, npos + 1 would wrap to 0, nothing would
      // be removed and the loop would never finish.
      if (line_end == std::string_view::npos) break;
      rest.remove_prefix(line_end + 1);
    }
  }
  return entry.filename().string();
}

// The USB device (the folder holding idVendor) at or above `device`, inside sysfs.
std::optional<fs::path> usb_device_above(fs::path device, const fs::path& sysfs) {
  std::error_code ec;
  // From ".../1-2/1-2:1.0/ttyUSB0" the walk climbs to "1-2", which holds idVendor. The second
  // condition ends it at the file system root, whose parent is itself, should the path lie outside
  // sysfs.
  for (; device != sysfs && device.has_relative_path(); device = device.parent_path()) {
    if (fs::exists(device / "idVendor", ec)) return device;
  }
  return std::nullopt;
}

// Serial-core slots report the UART type; 0 means no UART answers there.
bool empty_uart_slot(const fs::path& entry) {
  // A port without a readable type is not an empty slot and stays listed.
  const auto type = read_attribute(entry / "type");
  return type && *type == "0";
}

std::optional<SerialPortInfo> describe_port(const fs::path& entry, const fs::path& sysfs, const fs::path& dev) {
  const std::string tty = entry.filename().string();
  SerialPortInfo info;
  info.name = (dev / device_name(entry)).string();
  // Decided before the device link is resolved, so an RFCOMM port is listed even without one.
  if (tty.starts_with("rfcomm")) {
    info.kind = SerialPortKind::Bluetooth;
    return info;
  }
  std::error_code ec;
  // Fails when there is no device link, which is how consoles and pseudo-terminals drop out. The
  // resolved path leads through the device tree, where the USB parents are.
  const fs::path device = fs::canonical(entry / "device", ec);
  if (ec || empty_uart_slot(entry)) return std::nullopt;

  const auto usb = usb_device_above(device, sysfs);
  if (!usb) {
    info.kind = SerialPortKind::Pci;
    return info;
  }
  info.kind = SerialPortKind::Usb;
  info.manufacturer = read_attribute(*usb / "manufacturer");
  info.product = read_attribute(*usb / "product");
  info.serial_number = read_attribute(*usb / "serial");
  info.vid = read_usb_id(*usb / "idVendor");
  info.pid = read_usb_id(*usb / "idProduct");
  return info;
}

}  // namespace

std::string_view serial_port_kind_name(SerialPortKind kind) {
  switch (kind) {
    case SerialPortKind::Usb: return "usb";
    case SerialPortKind::Pci: return "pci";
    case SerialPortKind::Bluetooth: return "bluetooth";
    case SerialPortKind::Unknown: break;
  }
  return "unknown";
}

std::expected<std::vector<SerialPortInfo>, SerialCommandError> enumerate_serial_ports(const SystemRoots& roots) {
  const fs::path tty_class = roots.sysfs / "class" / "tty";
  std::vector<fs::path> entries;
  std::error_code ec;
  // The error_code forms report a failure without throwing; one in mid-listing ends the loop, and
  // the partial list is discarded below.
  for (fs::directory_iterator it(tty_class, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return std::unexpected(serial_error_text(support::c_locale_error_text(ec.value())));
  // Directory order is unspecified. The order is by character, so ttyUSB10 comes before ttyUSB2.
  std::sort(entries.begin(), entries.end());
  // Device links resolve to real paths, so the walk up compares with the real root.
  const fs::path sysfs = fs::weakly_canonical(roots.sysfs, ec);

  std::vector<SerialPortInfo> ports;
  for (const fs::path& entry : entries) {
    // A port unplugged while the list is made is simply not listed.
    if (auto info = describe_port(entry, sysfs, roots.dev)) ports.push_back(std::move(*info));
  }
  return ports;
}

bool keep_listed_serial_port(const SerialPortInfo& record) {
  // The dot in the prefix matters: "/dev/ttyUSB0" does not start with "/dev/tty." and is kept.
  return !record.name.starts_with("/dev/tty.") && record.name != "/dev/cu.Bluetooth-Incoming-Port" &&
         record.name != "/dev/cu.debug-console" && record.name != "/dev/cu.wlan-debug";
}

std::string serial_port_list_json(std::span<const SerialPortInfo> records) {
  using Ordered = nlohmann::ordered_json;
  auto optional_value = [](const auto& value) { return value ? Ordered(*value) : Ordered(nullptr); };
  Ordered list = Ordered::array();
  for (const SerialPortInfo& record : records) {
    Ordered object = Ordered::object();
    object["name"] = record.name;
    object["kind"] = serial_port_kind_name(record.kind);
    object["manufacturer"] = optional_value(record.manufacturer);
    object["product"] = optional_value(record.product);
    object["serial_number"] = optional_value(record.serial_number);
    object["vid"] = optional_value(record.vid);
    object["pid"] = optional_value(record.pid);
    list.push_back(std::move(object));
  }
  // Device texts may hold invalid UTF-8, on which dump would throw by default; the replace handler
  // writes U+FFFD for it.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace serial_ports
