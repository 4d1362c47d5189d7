#pragma once
// Host names as the URL standard reads them: Unicode domains mapped to their
// ASCII form (UTS #46, non-transitional, bidi and joiner checks on, DNS length
// and hyphen checks off): "LocalHost" and its full-width spelling both read
// as "localhost".

#include <optional>
#include <string>
#include <string_view>

namespace support {

// The ASCII form of a UTF-8 domain name, or nothing when it is not a valid
// domain.
std::optional<std::string> domain_to_ascii(std::string_view utf8);

}  // namespace support
