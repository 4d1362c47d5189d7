#pragma once
// Unicode case mapping (full mappings, language-neutral), for the places where
// texts from devices and system tools are compared or shown without regard to
// letter case.

#include <string>
#include <string_view>

namespace support {

// Lower-cases a UTF-8 text; ill-formed sequences become U+FFFD first.
std::string to_lower_unicode(std::string_view utf8);

// Upper-cases the first character and keeps the rest unchanged.
std::string upper_first_character(std::string_view utf8);

}  // namespace support
