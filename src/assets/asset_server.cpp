/*
 * Completes a bare path to a URL on the scheme's origin and has it answered from the table, with
 * the system's random source supplying the page nonces.
 */
#include "assets/asset_server.hpp"

#include <sys/random.h>

#include <cerrno>

namespace assets {

std::optional<std::uint64_t> system_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    // A signal can interrupt the call before it delivers anything; the loop then asks again for
    // the bytes still missing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return value;
}

fw::SchemeResponse AssetServer::serve(std::string_view request) const {
  const std::string& origin = settings_.scheme_origin;
  std::string url;
  if (request.find("://") != std::string_view::npos) {
    url = request;
  } else {
    url = origin;
    if (!request.starts_with('/')) url += '/';
    url += request;
  }
  return serve_request(table_, settings_, url, origin, system_nonce);
}

}  // namespace assets
