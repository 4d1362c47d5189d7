#include "framework/http/cookie_file.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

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

std::string cookie_file_text(const std::vector<std::string>& lines, std::time_t now) {
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (const std::string& line : lines) {
    const auto fields = fields_of(line);
    if (fields.size() < 7) continue;
    long long expires = 0;
    const std::string_view expiry = fields[4];
    std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires);
    // A cookie without an expiry lasts as long as the run.
    if (expires <= 0 || expires <= now) continue;
    (text += line) += '\n';
  }
  return text;
}

void write_cookie_file(const std::filesystem::path& file, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::filesystem::remove(part, ignored);
      return;
    }
  }
  std::filesystem::rename(part, file, ignored);
}

}  // namespace fw
