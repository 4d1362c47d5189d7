#pragma once
// What multicast DNS hands out and takes: a resolved service of a browse and
// the record of a service to register.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ipv4.hpp"

namespace mdns {

// One TXT property; a key present without "=" has no value.
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;
};

struct ResolvedService {
  // The instance label escaped as in DNS names, then the type with domain:
  // "Front\032Desk._ipp._tcp.local.".
  std::string full_name;
  // "_ipp._tcp.local."
  std::string type;
  // Every IPv4 address known for the service's host, without repeats.
  std::vector<support::Ipv4> addresses;
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;
};

// The TXT value of `key`, keys compared without regard to ASCII case; a key
// present without a value, or whose value is not valid UTF-8, reads as empty
// text; an absent key reads as nothing.
std::optional<std::string> txt_value(std::span<const TxtProperty> txt, std::string_view key);

struct ServiceRegistration {
  std::string instance;  // one DNS label, unescaped: "vureruru-hub"
  std::string type;      // with domain: "_vureruru._tcp.local."
  std::string host;      // "vureruru-hub.local."
  std::vector<support::Ipv4> addresses;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
};

// The instance label escaped for a DNS name: "." and "\" behind a "\",
// control characters and the space as "\" and three decimal digits, every
// other byte (UTF-8 included) as it is.
std::string escape_label(std::string_view label);

// The escaped instance, ".", and the type with domain.
std::string full_name(std::string_view instance, std::string_view type);

// A service type with domain ("_ipp._tcp.local.", the final "." optional)
// split into the type ("_ipp._tcp") and the domain ("local"); nothing when it
// is not two labels starting with "_" followed by a domain.
std::optional<std::pair<std::string, std::string>> split_service_type(std::string_view type);

}  // namespace mdns
