/*
 * Turns the text output of `lpstat` and `lpoptions` into SystemPrinter records.
 * printers_list_blocking first reads the queue names and the default, then the device lines, and
 * then asks for the page size of one queue after another. Only the first step can fail the whole
 * listing; a failure in a later one leaves optional fields empty. The parsers take plain text and
 * start no process, and they share no state.
 */
#include "system_printing/print_queues.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "support/case_mapping.hpp"
#include "support/child_process.hpp"
#include "support/unicode.hpp"

namespace system_printing {
namespace {

constexpr std::string_view kNotAvailable =
    "Could not list printers \u2014 the system printing service (CUPS) is not available.";

// The views point into `text`, which must outlive them. There is at least one line, even for empty
// input, and a final newline adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Changes A to Z alone and leaves other bytes as they are, so the result has the same length and
// does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at the start of `text` read as an unsigned 32-bit
// number, and its length. Absent when there is no digit or it does not fit.
std::optional<std::pair<std::uint32_t, std::size_t>> leading_number(std::string_view text) {
  std::size_t length = 0;
  std::uint64_t value = 0;
  bool fits = true;
  while (length < text.size() && is_digit(text[length])) {
    value = value * 10 + static_cast<std::uint64_t>(text[length] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      fits = false;
      // Held at the 32-bit maximum so that the next step, times ten plus a digit, cannot overflow
      // 64 bits however long the run of digits is.
      value = std::numeric_limits<std::uint32_t>::max();
    }
    ++length;
  }
  if (length == 0 || !fits) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(value), length};
}

// Snaps a measured width to a nominal one, so 72 gives 80. Widths between the ranges, such as 65,
// give nothing, and paper_width_mm then tries its next rule.
std::optional<std::uint32_t> receipt_bucket(std::uint32_t width) {
  if (width >= 48 && width <= 60) return 58;
  if (width >= 70 && width <= 82) return 80;
  if (width >= 104 && width <= 114) return 112;
  return std::nullopt;
}

// "120x200mm": the number right after the first "x", when "mm" follows it.
std::optional<std::uint32_t> size_rule(std::string_view name) {
  const auto x = name.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  // For "120x200mm" this reads 200, which fits no bucket, so paper_width_mm moves on to loose_rule
  // and its first number, 120.
  const auto number = leading_number(name.substr(x + 1));
  if (!number || !name.substr(x + 1 + number->second).starts_with("mm")) return std::nullopt;
  return number->first;
}

// "roll 58 mm", "80mm x 297mm": the first number of a name that speaks of millimetres.
std::optional<std::uint32_t> loose_rule(std::string_view name) {
  if (name.find("mm") == std::string_view::npos && name.find(" x ") == std::string_view::npos) return std::nullopt;
  const auto digit = std::find_if(name.begin(), name.end(), is_digit);
  if (digit == name.end()) return std::nullopt;
  const auto number = leading_number(name.substr(static_cast<std::size_t>(digit - name.begin())));
  if (!number) return std::nullopt;
  return number->first;
}

// "w164h2000": a width in points, rounded to the nearest millimetre.
std::optional<std::uint32_t> points_rule(std::string_view name) {
  if (!name.starts_with('w')) return std::nullopt;
  const auto number = leading_number(name.substr(1));
  if (!number) return std::nullopt;
  // A point is 25.4/72 mm, written here as 254/720, and adding 360, half the divisor, rounds to
  // nearest. For 164: 41656 + 360 = 42016, and 42016 / 720 gives 58. The product needs 64 bits,
  // but the quotient fits 32 again.
  return static_cast<std::uint32_t>((std::uint64_t{number->first} * 254 + 360) / 720);
}

// Runs one tool to its end and gives its standard output as valid UTF-8.
std::expected<support::ChildOutcome, support::ChildFailure> run_tool(
    std::string program, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
  support::ChildRequest request;
  request.program = std::move(program);
  request.arguments = std::move(arguments);
  request.environment = std::move(environment);
  request.keep_output = true;
  auto outcome = support::run_child(request);
  // Repaired once here, so the parsers and the strings they store work on valid UTF-8.
  // `error_output` is passed on as it came.
  if (outcome) outcome->output = support::repair_utf8(outcome->output);
  return outcome;
}

// The queue's default page size, as `lpoptions` shows it; absent when the
// tool cannot run. A NUL would cut the name short on its way to the tool,
// which would then describe another queue.
std::optional<std::string> default_page_size_of(const std::string& queue) {
  if (queue.find('\0') != std::string::npos) return std::nullopt;
  auto options = run_tool("lpoptions", {"-p", queue, "-l"});
  if (!options) return std::nullopt;
  return parse_default_page_size(options->output);
}

}  // namespace

QueueListing parse_queue_listing(std::string_view output) {
  constexpr std::string_view kDefault = "system default destination:";
  constexpr std::string_view kPrinter = "printer ";
  QueueListing listing;
  for (std::string_view line : lines_of(output)) {
    // Only the end is trimmed, so an indented line does not match either prefix and is skipped.
    line = support::trim_white_space_end(line);
    if (line.starts_with(kDefault)) {
      const std::string_view rest = support::trim_white_space(line.substr(kDefault.size()));
      if (!rest.empty()) listing.default_destination = std::string(rest);
    } else if (line.starts_with(kPrinter)) {
      const auto words = support::white_space_words(line.substr(kPrinter.size()));
      if (words.empty()) continue;
      // The first word after the prefix is the name: "printer front is idle" gives "front". A
      // repeated name is dropped, which keeps the order of first appearance.
      if (std::find(listing.names.begin(), listing.names.end(), words.front()) == listing.names.end()) {
        listing.names.emplace_back(words.front());
      }
    }
  }
  return listing;
}

std::optional<std::pair<std::string, std::string>> parse_device_for_line(std::string_view line) {
  constexpr std::string_view kPrefix = "device for ";
  line = support::trim_white_space(line);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const auto split = line.find(": ");
  if (split == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(support::trim_white_space(line.substr(0, split))),
                   std::string(support::trim_white_space(line.substr(split + 2)))};
}

// The first matching test decides, so the order matters: an "http" URI that contains "pdf" is
// "network", because that test comes before the "virtual" one. The views returned are string
// literals and outlive the local lowered copy.
std::optional<std::string_view> classify_device_uri(std::string_view uri) {
  const std::string text = ascii_lower(support::trim_white_space(uri));
  auto begins = [&](std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
  };
  // Must come before the `text.front()` below, which needs at least one character.
  if (text.empty()) return std::nullopt;
  if (begins({"usb", "direct usb"})) return "usb";
  if (begins({"com", "serial", "lpt"})) return "serial";
  if (begins({"bth", "bluetooth"})) return "bluetooth";
  if (begins({"ip_", "socket:", "ipp", "lpd:", "dnssd:", "wsd", "http"})) return "network";
  if (begins({"\\\\"})) return "network";
  // Catches a bare numeric address given without a scheme.
  if (is_digit(text.front()) && text.find('.') != std::string::npos) return "network";
  if (begins({"portprompt", "file", "nul"}) || text.find("pdf") != std::string::npos || begins({"onenote", "xps"})) {
    return "virtual";
  }
  return std::nullopt;
}

// The default choice is the word marked with a star: "PageSize/Media Size: A4 *w164h2000" gives
// "w164h2000". Without a starred word the result is absent.
std::optional<std::string> parse_default_page_size(std::string_view output) {
  for (std::string_view line : lines_of(output)) {
    if (!line.starts_with("PageSize/") && !line.starts_with("PageSize:")) continue;
    // Only the first page-size line counts.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    for (std::string_view word : support::white_space_words(line.substr(colon + 1))) {
      if (word.starts_with('*')) return std::string(word.substr(1));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> paper_width_mm(std::string_view page_size) {
  const std::string name = ascii_lower(page_size);
  // A rule's number counts only if it falls in a bucket; otherwise the next rule gets its turn.
  // "80x297mm" gives 297 from size_rule, which fits none, and then 80 from loose_rule. "w164h2000"
  // passes the first two rules and gets 58 from points_rule.
  for (auto rule : {size_rule, loose_rule, points_rule}) {
    if (const auto width = rule(name)) {
      if (const auto bucket = receipt_bucket(*width)) return bucket;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<SystemPrinter>, std::string> printers_list_blocking() {
  // LANG=C asks for untranslated messages, since parse_queue_listing looks for English phrases.
  auto queues = run_tool("lpstat", {"-p", "-d"}, {{"LANG", "C"}});
  if (!queues) return std::unexpected(std::string(kNotAvailable));
  // With no scheduler the tool lists nothing, which must not read as "no printers".
  if (support::to_lower_unicode(queues->error_output).find("scheduler is not running") != std::string::npos) {
    return std::unexpected(std::string(kNotAvailable));
  }
  const QueueListing listing = parse_queue_listing(queues->output);

  std::vector<std::pair<std::string, std::string>> devices;
  // If this run fails, `devices` stays empty and the printers are listed without a connection.
  if (auto listed = run_tool("lpstat", {"-v"})) {
    for (std::string_view line : lines_of(listed->output)) {
      if (auto device = parse_device_for_line(line)) devices.push_back(std::move(*device));
    }
  }

  std::vector<SystemPrinter> printers;
  printers.reserve(listing.names.size());
  for (const std::string& name : listing.names) {
    SystemPrinter printer;
    printer.name = name;
    // An absent default compares unequal to every name, so no printer is marked then.
    printer.is_default = listing.default_destination == name;
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == name; });
    if (device != devices.end()) {
      if (const auto connection = classify_device_uri(device->second)) printer.connection = std::string(*connection);
    }
    // Starts one `lpoptions` process per queue and waits for it, so the time taken grows with the
    // number of queues.
    printer.paper_name = default_page_size_of(name);
    if (printer.paper_name) printer.paper_mm = paper_width_mm(*printer.paper_name);
    printers.push_back(std::move(printer));
  }
  return printers;
}

}  // namespace system_printing
