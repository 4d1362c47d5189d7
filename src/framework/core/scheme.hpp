#pragma once
// Pages of the program's own URL scheme (kAssetOrigin), from which every page
// of the embedded web application is loaded.

#include <string>
#include <string_view>

#include "framework/core/assets.hpp"

namespace fw {

// The full URL of a path of the scheme ("index.html" -> "orlenta://localhost/index.html").
std::string scheme_url(std::string_view path);

// True when `url` is a page of the program's own origin (and not, say,
// "orlenta://localhost.example/").
bool is_scheme_url(std::string_view url) noexcept;

}  // namespace fw
