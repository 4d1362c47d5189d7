#pragma once
// The HTTP client's cookie jar file, in the Netscape cookies.txt format that
// libcurl reads and writes ("#HttpOnly_" before the domain of an HTTP-only
// cookie; seven fields split by tabs: domain, whether its subdomains see it,
// path, secure, the expiry in seconds since 1970, name, value). A jar written
// by libsoup has an eighth field (SameSite), which is dropped.

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/http/cookie_rules.hpp"

namespace fw {

// The jar's cookies in the file's order, none when there is no file. Opening
// never blocks: anything but a regular file (a FIFO, a folder) is an error,
// and so is a file that cannot be read; the error says which. A jar written
// before it was kept to its owner is made so now.
std::expected<std::vector<Cookie>, std::string> read_cookie_file(const std::filesystem::path& file);

// The jar's text for `cookies`, in their order: only those that outlive the
// run and have not expired by `now`.
std::string cookie_file_text(const std::vector<const Cookie*>& cookies, std::time_t now);

// Replaces the file with `text`, readable by its owner only (it holds the
// sessions of the page's servers): written whole to "<file>.part" and renamed
// over it. When that fails the part is removed, the old file is left as it
// was, and the error says why.
std::expected<void, std::string> write_cookie_file(const std::filesystem::path& file, const std::string& text);

}  // namespace fw
