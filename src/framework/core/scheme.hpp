#pragma once
// The program's own URL scheme, from which every page of the embedded web
// application is loaded.

#include <string>
#include <string_view>

namespace fw {

inline constexpr std::string_view kSchemeName = "orlenta";
inline constexpr std::string_view kSchemeOrigin = "orlenta://localhost";

// The full URL of a path of the scheme ("index.html" -> "orlenta://localhost/index.html").
std::string scheme_url(std::string_view path);

// True when `url` is a page of the program's own scheme.
bool is_scheme_url(std::string_view url) noexcept;

// The asset path a request URL asks for: cut at the first "?" or "#", the part
// after the scheme's origin, one trailing "/" dropped, percent-decoded (bytes
// that are not UTF-8 become U+FFFD); empty gives "index.html", else one leading
// "/" is dropped.
std::string scheme_request_path(std::string_view url);

}  // namespace fw
