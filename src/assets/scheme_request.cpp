/*
 * Takes a request from URL to finished response. The URL is reduced to a table key, the key is
 * tried with its fallbacks, and the entry that was found, not the one asked for, decides the type,
 * the hashes and whether a policy is sent. For a page with a policy, the nonces are written into
 * the bytes before these move into the body.
 */
#include "assets/scheme_request.hpp"

#include <array>

#include "assets/content_type.hpp"
#include "support/unicode.hpp"

namespace assets {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is copied as it stands. "%2F" gives
    // 2 * 16 + 15 = 47, the "/" byte.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Repair has to wait for the whole text, since one character may be spread over several escapes,
  // as in "%C3%A9".
  return support::repair_utf8(bytes);
}

struct Found {
  std::string key;
  std::string bytes;
};

std::optional<Found> find_asset(const AssetTable& table, const std::string& key) {
  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The
  // last one answers unknown paths with the start page, so a 404 arises only when that cannot be
  // read either.
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = table.lookup(candidate)) return Found{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

fw::SchemeResponse plain_answer(int status, std::string_view text, std::string_view requester_origin) {
  fw::SchemeResponse response;
  response.status = status;
  response.mime_type = "text/plain";
  response.headers.emplace_back("Access-Control-Allow-Origin", requester_origin);
  response.body = text;
  return response;
}

}  // namespace

std::string request_key(std::string_view url, std::string_view scheme_origin) {
  // The cut comes before decoding, so an escaped "%3F" remains part of the path.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw;
  // A URL that is not on the origin leaves the path empty and so leads to "/index.html".
  if (url.size() > scheme_origin.size() && url.starts_with(scheme_origin)) raw = url.substr(scheme_origin.size());
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) return "/index.html";
  // Gives the key its leading "/": "docs" and "/docs" both become "/docs", while "//docs" loses
  // one slash.
  if (path.front() == '/') path.erase(0, 1);
  return path.starts_with('/') ? path : "/" + path;
}

fw::SchemeResponse serve_request(const AssetTable& table, const ServeSettings& settings, std::string_view url,
                                 std::string_view requester_origin, const NonceSource& nonces) {
  std::optional<Found> found = find_asset(table, request_key(url, settings.scheme_origin));
  if (!found) return plain_answer(404, "not found", requester_origin);

  fw::SchemeResponse response;
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", requester_origin);
  if (found->key.ends_with(".html")) {
    response.mime_type = "text/html";
    if (settings.policy) {
      std::vector<CspHash> hashes = table.csp_hashes_for_page(found->key);
      auto policy = page_policy(*settings.policy, found->bytes, hashes, nonces);
      // The page may be half filled with nonces by now, so it is dropped and only the error text
      // is sent.
      if (!policy) return plain_answer(500, policy.error(), requester_origin);
      response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
    }
  } else {
    response.mime_type = content_type(found->key, found->bytes);
  }
  response.body = std::move(found->bytes);
  return response;
}

}  // namespace assets
