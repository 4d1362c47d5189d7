/*
 * Reads a URL pattern into scheme, host, port and path, and tests parsed URLs against it.
 * UrlPattern::parse brings scheme, host and port towards the spelling that parse_url produces, so
 * that matches can compare plain text. A "*" stands for any scheme or port as a whole, and for any
 * run of characters within host and path. User information, query and fragment play no part in a
 * match.
 */
#include "framework/core/url_pattern.hpp"

#include <cstdint>

namespace fw {
namespace {

// "*" matches any run of characters, every other byte itself.
bool wildcard_match(std::string_view pattern, std::string_view text) noexcept {
  // star is the last "*" seen and resume the place in the text where its run ends. On a mismatch
  // the run grows by one character and matching restarts behind the star. With "/a*c" and "/abcc"
  // the run is first empty, then "b", then "bc", after which the final "c" fits.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string default_port_text(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected("the URL pattern " + std::string(text) + " " + std::string(why));
  };
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return refuse("does not start with a scheme and \"://\"");
  std::string_view scheme = text.substr(0, separator);
  if (scheme != "*") {
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = scheme[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const bool letter = c >= 'a' && c <= 'z';
      if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
        return refuse("has an invalid scheme");
      }
      pattern.scheme_.push_back(c);
    }
  } else {
    pattern.scheme_ = "*";
  }

  std::string_view rest = text.substr(separator + 3);
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view pathname = path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
  if (authority.find('@') != std::string_view::npos) return refuse("names a user");

  const std::size_t port_colon = find_port_colon(authority);
  std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) return refuse("has no host");
  if (host.find('*') != std::string_view::npos) {
    // A host with a wildcard does not go through parse_host and is only lower-cased, so it has to
    // be plain ASCII without brackets or escapes.
    for (char c : host) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '*';
      const bool upper = c >= 'A' && c <= 'Z';
      if (!allowed && !upper) return refuse("has an invalid host");
      pattern.host_.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
  } else {
    auto canonical = parse_host(host);
    if (!canonical) return refuse("has an invalid host");
    pattern.host_ = std::move(*canonical);
  }

  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    if (port == "*") {
      pattern.port_ = "*";
    } else if (!port.empty()) {
      // The limit of five digits keeps std::stoul below in range, so it cannot throw.
      if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return refuse("has an invalid port");
      }
      const auto value = std::stoul(std::string(port));
      if (value > 65535) return refuse("has an invalid port");
      pattern.port_ = std::to_string(value);
      if (pattern.port_ == default_port_text(pattern.scheme_)) pattern.port_.clear();
    }
  }

  for (char c : pathname) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::string_view("?#(){}:+\\").find(c) != std::string_view::npos) {
      return refuse("has a path this reader does not support");
    }
  }
  pattern.pathname_ = std::string(pathname);
  return pattern;
}

bool UrlPattern::matches(const Url& url) const noexcept {
  if (scheme_ != "*" && scheme_ != url.scheme) return false;
  // An empty port_ matches only URLs on their own scheme's default port, for which port_text is
  // empty as well.
  if (port_ != "*" && port_ != url.port_text()) return false;
  return wildcard_match(host_, url.host) && wildcard_match(pathname_, url.path);
}

}  // namespace fw
