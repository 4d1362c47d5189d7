/*
 * Parses web URLs and writes them back in one canonical spelling. parse_url cleans the text, then
 * consumes it from left to right as scheme, authority, path, query and fragment, taking each part
 * off the front of what remains. The authority is split into user information, host and port, and
 * parse_host turns the host into a bracketed IPv6 address, a dotted IPv4 address or an ASCII
 * domain. An invalid scheme, host or port ends the whole parse with nothing. The stored parts are
 * already percent-encoded, so Url::href only joins them.
 */
#include "framework/core/url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <vector>

#include "support/domain_name.hpp"
#include "support/unicode.hpp"

namespace fw {
namespace {

constexpr std::string_view kHex = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  char l = lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// Doubles as the list of accepted schemes: parse_url refuses a scheme that has no port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// The percent-encode sets of the standard, each a superset of the one before.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and the bytes of non-ASCII characters are escaped in every set. "%" is in none
  // of them, so escapes already present in the input are kept and not encoded twice.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (set == EncodeSet::SpecialQuery && c == '\'');
    case EncodeSet::Path:
    case EncodeSet::Userinfo:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' || c == '{' ||
          c == '}') {
        return true;
      }
      return set == EncodeSet::Userinfo && (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                                            c == '\\' || c == ']' || c == '|');
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      // One hex digit for each half of the byte: "é", the bytes C3 A9, becomes "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" that is not followed by two hex digits stays as it is, so "100%" and "%zz" pass
    // through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values above 2^32 are kept at 2^32 + 1: too large either way.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix picks the radix: "10" is 10, "010" is 8 and "0x10" is 16. "08" is refused because 8
  // is no octal digit, and a bare "0x" has no digits left and counts as 0.
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > (std::uint64_t{1} << 32)) value = (std::uint64_t{1} << 32) + 1;
  }
  return value;
}

// The result has at least one part, even for empty text, so callers may use back() without a
// check.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a host has to be an IPv4 address, judging by its last label alone and ignoring
// one trailing dot. A host such as "a.1" therefore goes to parse_ipv4 and is refused there,
// instead of passing as a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return std::string(text);
}

// IPv6 in brackets, written with the longest run of zero pieces compressed.
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  std::array<unsigned char, 16> bytes{};
  // An address with a zone, such as "fe80::1%eth0", is refused.
  if (text.find('%') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Starting from a length of 1 leaves a lone zero piece uncompressed, and the strict comparison
  // below keeps the first of two equally long runs. With no run to compress, best stays at 8, an
  // index the output loop never reaches.
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written one ":", so one more completes the "::"; a
      // run at the very start has to write both. The pieces 1,0,0,0,0,0,0,1 come out as "[1::1]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return std::nullopt;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  if (text.empty()) return std::nullopt;
  // Percent-decoding can produce bytes that are not valid UTF-8, so the text is repaired before it
  // is mapped to ASCII.
  std::string domain = support::repair_utf8(percent_decode(text));
  auto ascii = support::domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    // Tested on the decoded and mapped name, so "a%2Fb" is refused for the "/" it stands for.
    // Decoding happens once: "%2541" becomes "%41", and the remaining "%" is refused.
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::size_t find_port_colon(std::string_view authority) {
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    // Colons within an IPv6 address do not count: in "[::1]:80" the result is 5.
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) return i;
  }
  return std::string_view::npos;
}

std::optional<Url> parse_url(std::string_view input) {
  if (!support::is_valid_utf8(input)) return std::nullopt;
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    // These are dropped before the scheme is looked for, so a line break inside "https" does not
    // spoil it.
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }

  Url url;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(lower(c));
  }
  const auto default_for_scheme = default_port(url.scheme);
  if (!default_for_scheme) return std::nullopt;

  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The last "@" ends the user part, and earlier ones belong to it: "a@b@c" gives the user name
  // "a%40b" and the host "c".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string userinfo;
    for (char c : authority.substr(0, at)) {
      if (c == '@') {
        userinfo += "%40";
      } else {
        userinfo.push_back(c);
      }
    }
    // Only the first ":" separates the password, so later ones are part of it and get encoded.
    // Without a ":" the whole text is the user name.
    auto split = userinfo.find(':');
    append_encoded(url.username, std::string_view(userinfo).substr(0, split), EncodeSet::Userinfo);
    if (split != std::string::npos) {
      append_encoded(url.password, std::string_view(userinfo).substr(split + 1), EncodeSet::Userinfo);
    }
    authority.remove_prefix(at + 1);
  }

  const std::size_t port_colon = find_port_colon(authority);
  auto host = parse_host(authority.substr(0, port_colon));
  if (!host) return std::nullopt;
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    std::string_view digits = authority.substr(port_colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (!digits.empty()) {
      std::uint32_t value = 0;
      for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps value at 655359 or less, so it cannot overflow however
        // many digits there are. Leading zeros are accepted: "0080" is 80.
        if (value > 65535) return std::nullopt;
      }
      if (value != *default_for_scheme) url.port = static_cast<std::uint16_t>(value);
    }
  }

  std::string_view path_text = rest.substr(0, rest.find_first_of("?#"));
  rest.remove_prefix(path_text.size());
  if (!path_text.empty()) path_text.remove_prefix(1);  // the "/" or "\" that starts the path
  std::vector<std::string> segments;
  auto is_dot = [](std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_dot_dot = [](std::string_view s) {
    // The accepted spellings run from ".." with two characters to "%2e%2e" with six.
    if (s.size() < 2 || s.size() > 6) return false;
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
  };
  // The loop runs at least once, so an empty path still yields one empty segment and url.path
  // becomes "/".
  while (true) {
    const std::size_t slash = path_text.find_first_of("/\\");
    const bool last = slash == std::string_view::npos;
    std::string_view segment = path_text.substr(0, slash);
    if (is_dot_dot(segment)) {
      // ".." at the root has nothing to remove and is ignored: "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::Path);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path_text.remove_prefix(slash + 1);
  }
  for (const auto& segment : segments) {
    url.path += '/';
    url.path += segment;
  }

  if (rest.starts_with('?')) {
    std::string_view query =
        rest.substr(1, rest.find('#') == std::string_view::npos ? std::string_view::npos : rest.find('#') - 1);
    // Set even when nothing follows the "?", so an empty query stays distinct from none and href
    // writes the "?" again.
    url.query.emplace();
    append_encoded(*url.query, query, EncodeSet::SpecialQuery);
    rest.remove_prefix(1 + query.size());
  }
  if (rest.starts_with('#')) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(1), EncodeSet::Fragment);
  }
  return url;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  // A password without a user name is still written, as ":password@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ':' + password;
    out += '@';
  }
  out += host;
  if (port) out += ':' + std::to_string(*port);
  out += path;
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

}  // namespace fw
