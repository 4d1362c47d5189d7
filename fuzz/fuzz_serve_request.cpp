// The asset path rules over the real web bundle: any URL gets 200, 404 or
// 500 with the requester's origin, a 200 serves a file of the bundle under a
// key that is an absolute path in valid UTF-8, and the answer is deterministic
// for a fixed nonce source.
#include <string>

#include "assets/scheme_request.hpp"
#include "assets/web_bundle.hpp"
#include "fuzz_check.hpp"
#include "support/unicode.hpp"

namespace {

bool same(const fw::SchemeResponse& a, const fw::SchemeResponse& b) {
  return a.status == b.status && a.mime_type == b.mime_type && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const assets::AssetTable table = assets::web_bundle();
  static const assets::ServeSettings settings{"orlenta://localhost", "default-src 'self'"};
  const assets::NonceSource nonces = [] { return std::optional<std::uint64_t>(42); };
  const std::string origin = "orlenta://localhost";
  const std::string url = "orlenta://localhost" + std::string(fuzz::as_text(data, size));

  const std::string key = assets::request_key(url, settings.scheme_origin);
  fuzz::check(key.starts_with('/') && support::is_valid_utf8(key), "a key is an absolute path in valid UTF-8");

  const fw::SchemeResponse response = assets::serve_request(table, settings, url, origin, nonces);
  fuzz::check(response.status == 200 || response.status == 404 || response.status == 500, "a known status");
  fuzz::check(!response.headers.empty() && response.headers.front() ==
                                               std::pair<std::string, std::string>{"Access-Control-Allow-Origin", origin},
              "every answer names the requester's origin");
  if (response.status == 200 && response.mime_type != "text/html") {
    const bool from_bundle = table.lookup(key) == response.body || table.lookup(key + ".html") == response.body;
    fuzz::check(from_bundle, "a file is served from the bundle under its key");
  }
  fuzz::check(same(assets::serve_request(table, settings, url, origin, nonces), response), "answers are deterministic");
  return 0;
}
