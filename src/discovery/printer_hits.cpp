/*
 * Translates a resolved service into printer hits, one per address, all sharing the same name,
 * type and port. The name is cut out of the full service name while still escaped, then unescaped
 * and trimmed.
 */
#include "discovery/printer_hits.hpp"

#include "support/unicode.hpp"

namespace discovery {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_final_dots(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string unescape_dns_name(std::string_view name) {
  std::string text;
  text.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    // Copies ordinary characters, and also a backslash with nothing after it, so `name[i + 1]`
    // below stays in range.
    if (name[i] != '\\' || i + 1 == name.size()) {
      text += name[i++];
    } else if (i + 3 < name.size() && is_digit(name[i + 1]) && is_digit(name[i + 2]) && is_digit(name[i + 3])) {
      const auto code =
          static_cast<char32_t>((name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0'));
      // The number is a code point, not a raw byte: "\032" gives a space, and "\233" gives U+00E9,
      // which takes two bytes in UTF-8.
      support::append_utf8(text, code);
      i += 4;
    } else {
      text += name[i + 1];
      i += 2;
    }
  }
  return text;
}

std::string printer_instance_name(std::string_view full_name, std::string_view type_with_domain) {
  std::string_view instance = full_name;
  if (full_name.ends_with(type_with_domain)) {
    // "Desk._ipp._tcp.local." without "_ipp._tcp.local." leaves "Desk.", hence the removal of the
    // final dot.
    instance = without_final_dots(full_name.substr(0, full_name.size() - type_with_domain.size()));
  }
  const std::string unescaped = unescape_dns_name(instance);
  return std::string(support::trim_white_space(unescaped));
}

std::string printer_service_type(std::string_view type_with_domain) {
  std::string_view type = without_final_dots(type_with_domain);
  if (const auto local = type.find(".local"); local != std::string_view::npos) type = type.substr(0, local);
  return std::string(type);
}

std::vector<MdnsPrinterHit> printer_hits(const mdns::ResolvedService& service) {
  const std::string instance = printer_instance_name(service.full_name, service.type);
  const std::string type = printer_service_type(service.type);
  std::vector<MdnsPrinterHit> hits;
  for (const support::Ipv4 address : service.addresses) hits.push_back({instance, type, address, service.port});
  return hits;
}

}  // namespace discovery
