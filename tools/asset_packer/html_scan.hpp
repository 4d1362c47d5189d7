#pragma once
// What the build needs to know of an HTML page: the texts of its inline
// scripts, and its style elements tagged with the style-nonce placeholder.

#include <string>
#include <string_view>
#include <vector>

namespace packer {

// The text between the start and end tag of every script element without a
// source attribute, in page order. Comments are skipped.
std::vector<std::string> inline_scripts(std::string_view html);

// The page with the style-nonce placeholder as the nonce attribute of every
// style element (replacing a nonce it already had).
std::string with_style_nonces(std::string_view html);

}  // namespace packer
