#pragma once
// The HTTP client's cookie jar file, in the Netscape cookies.txt format that
// libcurl reads and writes ("#HttpOnly_" before the domain of an HTTP-only
// cookie; seven fields split by tabs, the expiry in seconds since 1970). A
// jar written by libsoup has an eighth field (SameSite), which is dropped.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The jar's cookies as lines libcurl takes; none when there is no file.
std::vector<std::string> read_cookie_file(const std::filesystem::path& file);

// The domain a cookie line is for, in lower case, without the leading dot of
// a cookie its subdomains see too.
std::string cookie_domain(std::string_view line);

// The expiry of a cookie line in seconds since 1970; 0 for a cookie that
// lasts as long as the run.
long long cookie_expiry(std::string_view line);

// The line that has libcurl drop the cookie of `line`: the same cookie with
// an expiry long past.
std::string expired_cookie_line(std::string_view line);

// The jar's text for libcurl's cookie lines: only the cookies that outlive
// the run and have not expired by `now` are kept.
std::string cookie_file_text(const std::vector<std::string>& lines, std::time_t now);

// Replaces the file with `text` (a whole new file, or none if it fails),
// readable by its owner only: it holds the sessions of the page's servers.
void write_cookie_file(const std::filesystem::path& file, const std::string& text);

}  // namespace fw
