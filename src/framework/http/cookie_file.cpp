#include "framework/http/cookie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "support/unique_fd.hpp"

namespace fw {
namespace {

constexpr std::string_view kHttpOnly = "#HttpOnly_";

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace

std::vector<std::string> read_cookie_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || (line.starts_with('#') && !line.starts_with(kHttpOnly))) continue;
    const auto fields = fields_of(line);
    if (fields.size() < 7) continue;
    std::string kept(fields[0]);
    for (std::size_t i = 1; i < 7; ++i) (kept += '\t') += fields[i];
    lines.push_back(std::move(kept));
  }
  return lines;
}

std::string cookie_domain(std::string_view line) {
  if (line.starts_with(kHttpOnly)) line.remove_prefix(kHttpOnly.size());
  std::string domain(line.substr(0, line.find('\t')));
  if (domain.starts_with('.')) domain.erase(0, 1);
  for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return domain;
}

long long cookie_expiry(std::string_view line) {
  const auto fields = fields_of(line);
  if (fields.size() < 7) return 0;
  long long expires = 0;
  std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expires);
  return std::max(expires, 0LL);
}

std::string expired_cookie_line(std::string_view line) {
  auto fields = fields_of(line);
  if (fields.size() < 7) return std::string(line);
  fields[4] = "1";
  std::string expired(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) (expired += '\t') += fields[i];
  return expired;
}

std::string cookie_file_text(const std::vector<std::string>& lines, std::time_t now) {
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (const std::string& line : lines) {
    // A cookie without an expiry lasts as long as the run.
    if (const long long expires = cookie_expiry(line); expires == 0 || expires <= now) continue;
    (text += line) += '\n';
  }
  return text;
}

void write_cookie_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path part = file;
  part += ".part";
  support::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.is_open()) return;
  // A part left by an earlier run keeps its own mode when it is truncated.
  bool written = ::fchmod(out.get(), 0600) == 0;
  for (std::string_view rest = text; written && !rest.empty();) {
    const ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  out.reset();
  if (!written) {
    std::filesystem::remove(part, ignored);
    return;
  }
  std::filesystem::rename(part, file, ignored);
}

}  // namespace fw
