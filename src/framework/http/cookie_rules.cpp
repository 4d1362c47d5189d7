#include "framework/http/cookie_rules.hpp"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "framework/http/header_text.hpp"
#include "support/ipv4.hpp"

namespace fw {
namespace {

// A name or a value of 4095 bytes or more, or the two of one pair together
// longer than this, has the whole header refused (libcurl's bound; browsers
// keep 4096 bytes of name and value).
constexpr std::size_t kPairBytes = 4096;

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && http_text::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_control(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

// The host is the domain or one of its subdomains.
bool in_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The public suffix list as libcurl takes it: the system's newest, else the
// one libpsl was built with.
const psl_ctx_t* public_suffixes() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// A host may set a cookie for `domain` unless the domain is a public suffix
// (a "co.uk" or "github.io" whose subdomains belong to others).
bool domain_acceptable(const std::string& host, const std::string& domain) {
  const psl_ctx_t* list = public_suffixes();
  // Without a list, no domain but the host itself.
  if (list == nullptr) return host == domain;
  return psl_is_cookie_domain_acceptable(list, host.c_str(), domain.c_str()) == 1;
}

// The seconds since 1970 a Max-Age sets, read as libcurl reads it: a value
// that is not a number of seconds, or is not above 0, expires the cookie.
long long max_age_expiry(std::string_view text, std::time_t now) {
  constexpr long long kLatest = std::numeric_limits<long long>::max();
  if (text.starts_with('"')) text.remove_prefix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error == std::errc::result_out_of_range && !text.starts_with('-')) return kLatest;
  if (error != std::errc() || seconds <= 0) return 1;
  return seconds > kLatest - now ? kLatest : now + seconds;
}

// An Expires date: one that cannot be read leaves a cookie of the run.
long long expires_expiry(std::string_view text) {
  const time_t at = curl_getdate(std::string(text).c_str(), nullptr);
  if (at < 0) return 0;
  return at == 0 ? 1 : at;
}

// The path of a cookie without a Path: the request's path up to its last "/".
std::string default_path(std::string_view request_path) {
  const std::size_t slash = request_path.rfind('/');
  return cookie_path(slash == std::string_view::npos ? "/" : request_path.substr(0, slash + 1));
}

}  // namespace

CookieOrigin cookie_origin(const Url& url) {
  CookieOrigin origin;
  const bool ipv6 = url.host.starts_with('[');
  origin.host = ipv6 ? url.host.substr(1, url.host.size() - 2) : url.host;
  origin.path = url.path;
  origin.ip = ipv6 || support::parse_ipv4(origin.host).has_value();
  origin.secure = url.scheme == "https" || url.scheme == "wss" || origin.host == "localhost" ||
                  origin.host == "127.0.0.1" || origin.host == "::1";
  return origin;
}

std::optional<Cookie> read_set_cookie(std::string_view text, const CookieOrigin& origin, std::time_t now) {
  if (text.size() > kSetCookieBytes || std::ranges::any_of(text, is_control)) return std::nullopt;
  Cookie cookie;
  cookie.domain = origin.host;
  std::optional<std::string_view> path, max_age, expires;
  for (std::size_t at = 0, end = 0; at <= text.size(); at = end + 1) {
    end = std::min(text.find(';', at), text.size());
    std::string_view pair = text.substr(at, end - at);
    pair.remove_prefix(std::min(pair.find_first_not_of(" \t"), pair.size()));
    const std::size_t equals = pair.find('=');
    const std::string_view raw_name = pair.substr(0, equals);
    const std::string_view raw_value = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
    if (raw_name.size() >= kPairBytes - 1 || raw_value.size() >= kPairBytes - 1 ||
        raw_name.size() + raw_value.size() > kPairBytes) {
      return std::nullopt;
    }
    const std::string_view name = http_text::trimmed(raw_name);
    const std::string_view value = http_text::trimmed(raw_value);
    if (value.find('\t') != std::string_view::npos) return std::nullopt;
    if (at == 0) {
      // The cookie's own pair: a name, then "=".
      if (equals == std::string_view::npos || name.empty() || raw_name.find('\t') != std::string_view::npos) {
        return std::nullopt;
      }
      cookie.name = name;
      cookie.value = value;
      continue;
    }
    if (http_text::equal_ignoring_case(name, "secure")) {
      if (!origin.secure) return std::nullopt;
      cookie.secure = true;
    } else if (http_text::equal_ignoring_case(name, "httponly")) {
      cookie.http_only = true;
    } else if (equals == std::string_view::npos) {
      continue;
    } else if (http_text::equal_ignoring_case(name, "path")) {
      path = value;
    } else if (http_text::equal_ignoring_case(name, "domain") && !value.empty()) {
      // Every Domain must take in the host; an IP address takes no domain
      // but itself, which leaves the cookie the host's alone.
      std::string domain = http_text::lowered(value.starts_with('.') ? value.substr(1) : value);
      if (origin.ip ? domain != origin.host : (domain.empty() || !in_domain(origin.host, domain))) return std::nullopt;
      cookie.domain = std::move(domain);
      cookie.host_only = origin.ip;
    } else if (http_text::equal_ignoring_case(name, "max-age")) {
      max_age = value;
    } else if (http_text::equal_ignoring_case(name, "expires")) {
      expires = value;
    }
  }
  // A Path that is no path takes the default, as RFC 6265 has it (libcurl
  // took "/").
  std::string_view unquoted = path.value_or("");
  if (unquoted.starts_with('"')) unquoted.remove_prefix(1);
  cookie.path = unquoted.starts_with('/') ? cookie_path(*path) : default_path(origin.path);
  if (max_age) {
    cookie.expires = max_age_expiry(*max_age, now);
  } else if (expires) {
    cookie.expires = expires_expiry(*expires);
  }
  if (!keeps_its_prefix(cookie)) return std::nullopt;
  if (!cookie.host_only && !domain_acceptable(origin.host, cookie.domain)) return std::nullopt;
  return cookie;
}

std::string cookie_path(std::string_view path) {
  if (path.starts_with('"')) path.remove_prefix(1);
  if (path.ends_with('"')) path.remove_suffix(1);
  if (!path.starts_with('/')) return "/";
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

bool keeps_its_prefix(const Cookie& cookie) {
  if (starts_ignoring_case(cookie.name, "__Secure-")) return cookie.secure;
  if (starts_ignoring_case(cookie.name, "__Host-")) return cookie.secure && cookie.host_only && cookie.path == "/";
  return true;
}

bool expired(const Cookie& cookie, std::time_t now) { return cookie.expires != 0 && cookie.expires <= now; }

bool overlays_secure(const Cookie& kept, const Cookie& incoming) {
  if (!kept.secure || !http_text::equal_ignoring_case(kept.name, incoming.name)) return false;
  // libcurl's rule: a path that starts as the first segment of the kept one's.
  const std::string_view first_segment = std::string_view(kept.path).substr(0, kept.path.find('/', 1));
  return starts_ignoring_case(incoming.path, first_segment);
}

bool is_sent_to(const Cookie& cookie, const CookieOrigin& origin, std::time_t now) {
  if (expired(cookie, now) || (cookie.secure && !origin.secure)) return false;
  if ((cookie.host_only || origin.ip) ? cookie.domain != origin.host : !in_domain(origin.host, cookie.domain)) {
    return false;
  }
  const std::string_view path = origin.path;
  if (cookie.path == "/") return true;
  return path.starts_with(cookie.path) && (path.size() == cookie.path.size() || path[cookie.path.size()] == '/');
}

}  // namespace fw
