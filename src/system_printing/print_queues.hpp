#pragma once
// The print queues of the system's printing service (CUPS), read from the
// text output of its tools `lpstat` and `lpoptions`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json_record.hpp"

namespace system_printing {

struct SystemPrinter {
  std::string name;
  bool is_default = false;
  // "usb", "serial", "bluetooth", "network" or "virtual"
  std::optional<std::string> connection;
  // 58, 80 or 112: the receipt paper width that the default page size shows.
  std::optional<std::uint32_t> paper_mm;
  // The default page size's name as `lpoptions` prints it, without its "*".
  std::optional<std::string> paper_name;

  friend bool operator==(const SystemPrinter&, const SystemPrinter&) = default;
};

// "name" and "is_default" always, the others only when they hold a value, in
// declared order. The tools name no driver, so there is no "driver" key.
constexpr auto json_record(std::type_identity<SystemPrinter>) {
  using support::omitted_field, support::required_field;
  return support::record_table("SystemPrinter", required_field("name", &SystemPrinter::name),
                               required_field("is_default", &SystemPrinter::is_default),
                               omitted_field("connection", &SystemPrinter::connection),
                               omitted_field("paper_mm", &SystemPrinter::paper_mm),
                               omitted_field("paper_name", &SystemPrinter::paper_name));
}

// What `lpstat -p -d` says.
struct QueueListing {
  // Each queue once, in the order first seen.
  std::vector<std::string> names;
  std::optional<std::string> default_destination;
};
QueueListing parse_queue_listing(std::string_view output);

// One line of `lpstat -v`: the queue's name and its device URI.
std::optional<std::pair<std::string, std::string>> parse_device_for_line(std::string_view line);

// How a device URI reaches its printer; absent for a scheme not known here.
std::optional<std::string_view> classify_device_uri(std::string_view uri);

// The default page size in what `lpoptions -p <queue> -l` says.
std::optional<std::string> parse_default_page_size(std::string_view output);

// The receipt paper width (58, 80 or 112 mm) that a page size's name shows.
std::optional<std::uint32_t> paper_width_mm(std::string_view page_size);

// The queues in the order `lpstat` lists them. Fails only when `lpstat`
// cannot run or the printing service is not running.
std::expected<std::vector<SystemPrinter>, std::string> printers_list_blocking();

}  // namespace system_printing
