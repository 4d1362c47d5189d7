#pragma once
// The rules the HTTP client keeps cookies by (RFC 6265 sections 5.1 to 5.4):
// what a Set-Cookie header sets, and which cookies go with a request. Where
// libcurl 7.88, whose cookie engine the client used before, is stricter, its
// rules hold, since the jars it wrote and the servers it served rely on them.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/url.hpp"

namespace fw {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;     // lower case, without a leading dot
  std::string path;       // starts with "/"
  bool host_only = true;  // sent to the domain itself only, not to its subdomains
  bool secure = false;
  bool http_only = false;
  long long expires = 0;  // seconds since 1970; 0 lasts as long as the run
};

// A request's URL as cookies see it.
struct CookieOrigin {
  std::string host;  // an IPv6 address without its brackets
  std::string path;
  bool ip = false;  // an IP address: a cookie's domain is the host itself or none
  // https, or the host localhost, 127.0.0.1 or ::1, as libcurl 7.88 takes
  // them: only these set and are sent Secure cookies.
  bool secure = false;
};
CookieOrigin cookie_origin(const Url& url);

// A Set-Cookie line longer than this sets nothing (libcurl's bound).
constexpr std::size_t kSetCookieBytes = 5000;

// The cookie that the value of a Set-Cookie header from `origin` sets at
// `now`, with an expiry at or before `now` when it deletes one; none when the
// header is refused.
std::optional<Cookie> read_set_cookie(std::string_view text, const CookieOrigin& origin, std::time_t now);

// A cookie path as libcurl keeps it: without the quotes around it and the "/"
// at its end; "/" for a path that does not start with one.
std::string cookie_path(std::string_view path);

// Whether a name's "__Secure-" or "__Host-" prefix lets the cookie be kept.
bool keeps_its_prefix(const Cookie& cookie);

bool expired(const Cookie& cookie, std::time_t now);

// Whether `incoming`, set from an origin that is not secure, would replace
// or be sent in place of the Secure cookie `kept` of the same domain: then it
// is refused.
bool overlays_secure(const Cookie& kept, const Cookie& incoming);

// Whether the cookie goes with a request to `origin` at `now`.
bool is_sent_to(const Cookie& cookie, const CookieOrigin& origin, std::time_t now);

}  // namespace fw
