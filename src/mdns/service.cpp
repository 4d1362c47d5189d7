/*
 * Text helpers for DNS service names and TXT properties: looking up a TXT key, building an escaped
 * full name from an instance and a type, and splitting a service type into type and domain. The
 * full name is built on the label escaping, so a dot inside an instance is not taken for a label
 * separator. The functions share no state and work on their arguments alone.
 */
#include "mdns/service.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace mdns {
namespace {

bool same_key(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> txt_value(std::span<const TxtProperty> txt, std::string_view key) {
  // The first match wins when a key is repeated.
  const auto found =
      std::ranges::find_if(txt, [&](const TxtProperty& property) { return same_key(property.key, key); });
  if (found == txt.end()) return std::nullopt;
  if (!found->value || !support::is_valid_utf8(*found->value)) return std::string();
  return *found->value;
}

std::string escape_label(std::string_view label) {
  std::string escaped;
  escaped.reserve(label.size());
  for (char c : label) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control character
    // test below; as unsigned they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '.' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte <= 0x20 || byte == 0x7f) {
      escaped += '\\';
      // A space is 32, so the digits are 0, 3 and 2: "\032".
      escaped += static_cast<char>('0' + byte / 100);
      escaped += static_cast<char>('0' + byte / 10 % 10);
      escaped += static_cast<char>('0' + byte % 10);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string full_name(std::string_view instance, std::string_view type) {
  return escape_label(instance) + "." + std::string(type);
}

std::optional<std::pair<std::string, std::string>> split_service_type(std::string_view type) {
  if (type.ends_with('.')) type.remove_suffix(1);
  const auto first = type.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = type.find('.', first + 1);
  // For "_ipp._tcp.local." the dots are at 4 and 9 once the final one is dropped, which gives
  // "_ipp._tcp" and "local".
  if (second == std::string_view::npos || second + 1 == type.size()) return std::nullopt;
  const auto service = type.substr(0, first);
  const auto protocol = type.substr(first + 1, second - first - 1);
  if (service.size() < 2 || !service.starts_with('_') || protocol.size() < 2 || !protocol.starts_with('_')) {
    return std::nullopt;
  }
  return std::pair{std::string(type.substr(0, second)), std::string(type.substr(second + 1))};
}

}  // namespace mdns
