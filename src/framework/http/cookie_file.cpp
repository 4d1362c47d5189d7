#include "framework/http/cookie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "framework/http/header_text.hpp"
#include "support/files.hpp"
#include "support/unique_fd.hpp"

namespace fw {
namespace {

constexpr std::string_view kHttpOnlyMark = "#HttpOnly_";

// The cookie of a jar line as libcurl reads it; none for a comment or a line
// it refuses.
std::optional<Cookie> cookie_of_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const bool http_only = line.starts_with(kHttpOnlyMark);
  if (http_only) line.remove_prefix(kHttpOnlyMark.size());
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  // The first seven fields; libcurl then reads runs of tabs as one.
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  std::size_t taken = 0;
  for (std::size_t at = 0; at != std::string_view::npos && taken < 7; ++taken) {
    const std::size_t tab = line.find('\t', at);
    const std::string_view field = line.substr(at, tab == std::string_view::npos ? tab : tab - at);
    if (!field.empty()) fields[count++] = field;
    at = tab == std::string_view::npos ? tab : tab + 1;
  }
  if (taken < 7) return std::nullopt;
  // A line without its path field has "/", and one without its value an empty one.
  if (count >= 3 && (fields[2] == "TRUE" || fields[2] == "FALSE")) {
    std::shift_right(fields.begin() + 2, fields.begin() + static_cast<std::ptrdiff_t>(++count), 1);
    fields[2] = "/";
  }
  if (count == 6) fields[count++] = "";
  if (count != 7) return std::nullopt;
  Cookie cookie;
  std::string_view expires = fields[4];
  if (expires.starts_with('+')) expires.remove_prefix(1);
  if (std::from_chars(expires.data(), expires.data() + expires.size(), cookie.expires).ec != std::errc() ||
      cookie.expires < 0) {
    return std::nullopt;
  }
  const std::string_view domain = fields[0].starts_with('.') ? fields[0].substr(1) : fields[0];
  cookie.domain = http_text::lowered(domain);
  cookie.host_only = !http_text::equal_ignoring_case(fields[1], "TRUE");
  cookie.path = cookie_path(fields[2]);
  cookie.secure = http_text::equal_ignoring_case(fields[3], "TRUE");
  cookie.name = fields[5];
  cookie.value = fields[6];
  cookie.http_only = http_only;
  return cookie;
}

std::string error_text() { return support::c_locale_error_text(errno); }

}  // namespace

std::expected<std::vector<Cookie>, std::string> read_cookie_file(const std::filesystem::path& file) {
  support::UniqueFd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.is_open()) {
    if (errno == ENOENT) return std::vector<Cookie>{};
    return std::unexpected(error_text());
  }
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return std::unexpected(error_text());
  if (!S_ISREG(info.st_mode)) return std::unexpected("it is not a regular file");
  (void)::fchmod(in.get(), 0600);
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  for (char buffer[64 * 1024];;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<Cookie> cookies;
  cookies.reserve(static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (auto cookie = cookie_of_line(std::string_view(text).substr(at, end - at)))
      cookies.push_back(std::move(*cookie));
    at = end + 1;
  }
  return cookies;
}

std::string cookie_file_text(const std::vector<const Cookie*>& cookies, std::time_t now) {
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (const Cookie* cookie : cookies) {
    // A cookie without an expiry lasts as long as the run.
    if (cookie->expires == 0 || expired(*cookie, now)) continue;
    if (cookie->http_only) text += kHttpOnlyMark;
    if (!cookie->host_only) text += '.';
    text += cookie->domain;
    text += cookie->host_only ? "\tFALSE\t" : "\tTRUE\t";
    text += cookie->path;
    text += cookie->secure ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(cookie->expires);
    ((((text += '\t') += cookie->name) += '\t') += cookie->value) += '\n';
  }
  return text;
}

std::expected<void, std::string> write_cookie_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path part = file;
  part += ".part";
  // Without blocking, and only into a file: a FIFO in the way is not written to.
  support::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!out.is_open()) return std::unexpected(error_text());
  std::string error;
  struct stat info {};
  if (::fstat(out.get(), &info) != 0) {
    error = error_text();
  } else if (!S_ISREG(info.st_mode)) {
    return std::unexpected(part.string() + " is not a regular file");
  } else if (::fchmod(out.get(), 0600) != 0) {
    // A part left by an earlier run keeps its own mode when it is truncated.
    error = error_text();
  }
  for (std::string_view rest = text; error.empty() && !rest.empty();) {
    const ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? error_text() : "no byte was written";
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // A write that fails late (a full disk, over the network) shows when the file is closed.
  if (::close(out.release()) != 0 && error.empty()) error = error_text();
  if (error.empty() && ::rename(part.c_str(), file.c_str()) != 0) error = error_text();
  if (error.empty()) return {};
  std::filesystem::remove(part, ignored);
  return std::unexpected(error);
}

}  // namespace fw
