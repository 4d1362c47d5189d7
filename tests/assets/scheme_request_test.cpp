/*
 * Follows a scheme request from its URL to the finished response. request_key turns the URL into a
 * table key, serve_request tries that key and its fallbacks, and HTML pages then get nonces in the
 * body and a matching Content-Security-Policy header. Nonces come from a callable, so most tests
 * pass a counter and can compare whole headers and bodies. The last test goes through AssetServer,
 * which makes its own nonces.
 */
#include "assets/scheme_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "asset_packer/bundle_pack.hpp"
#include "assets/asset_server.hpp"

namespace {

using namespace std::string_literals;

constexpr std::string_view kOrigin = "orlenta://localhost";
// Holds one script placeholder and two style elements, so serving it takes three nonces: 1000 for
// the script, then 1001 and 1002 for the styles.
const std::string kIndex =
    "<html><head><style>a{}</style><style>b{}</style></head><body>__ORLENTA_SCRIPT_NONCE__</body></html>";

std::vector<packer::BundleFile> files() {
  return {
      {"/index.html", kIndex},
      {"/webview-update.html", "<html><script>update()</script></html>"},
      {"/docs/index.html", "<p>docs</p>"},
      {"/assets/app.js", "app()"},
      {"/assets/lib.js", "lib()"},
      {"/caf\xc3\xa9.txt", "coffee"},
      {"/images/logo.png", "\x89PNG\r\n\x1a\n-png-"s},
  };
}

// Counts up from 1000, or fails once `fail_after` numbers were given.
struct CountingNonces {
  std::uint64_t next = 1000;
  std::optional<int> fail_after;
  std::optional<std::uint64_t> operator()() {
    // The count is tested before it drops: with 2, two calls succeed and the third fails; with 0
    // the first one fails. Left empty, it never fails.
    if (fail_after && (*fail_after)-- <= 0) return std::nullopt;
    return next++;
  }
};

// Gives the first header with exactly this name; the comparison respects case.
std::optional<std::string> header(const fw::SchemeResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

class SchemeRequest : public ::testing::Test {
 protected:
  fw::SchemeResponse serve(std::string_view url, std::optional<std::string> policy = "default-src 'self';") {
    // Each request gets a new counter, so its numbers start at 1000 whatever was served before.
    return assets::serve_request(image.table(), {std::string(kOrigin), std::move(policy)}, url, "orlenta://localhost",
                                 CountingNonces{});
  }
  packer::TableImage image{packer::pack_bundle(files())};
};

TEST(RequestKey, PathOfTheSchemeOrigin) {
  struct Case {
    std::string url;
    std::string key;
  };
  // The path ends at the first ? or #, whichever comes earlier, and loses one trailing slash, so
  // // becomes / while a path left empty becomes /index.html. Valid escapes are decoded and broken
  // ones such as %zz or a final %4 stay as text. A byte that is not UTF-8 becomes U+FFFD. A URL of
  // another origin gives the index page, not the file its path names.
  const std::vector<Case> cases{
      {"orlenta://localhost", "/index.html"},
      {"orlenta://localhost/", "/index.html"},
      {"orlenta://localhost//", "/"},
      {"orlenta://localhost/a/b/", "/a/b"},
      {"orlenta://localhost/a?x=1#y", "/a"},
      {"orlenta://localhost/a#y?x=1", "/a"},
      {"orlenta://localhost?x", "/index.html"},
      {"orlenta://localhost/%41%2fb%zz%4", "/A/b%zz%4"},
      {"orlenta://localhost/%ff", "/\xEF\xBF\xBD"},
      {"https://example.com/assets/app.js", "/index.html"},
      {"", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(assets::request_key(c.url, kOrigin), c.key) << c.url;
}

TEST_F(SchemeRequest, PathsAndFallbacks) {
  struct Case {
    std::string url;
    std::string body_start;
  };
  // A key that is not in the table is tried with .html added, as for /webview-update, and with
  // /index.html added, as for /docs. When nothing matches, the answer is the main page with status
  // 200, even for a name like missing.js, so that routes handled inside the page still load.
  const std::vector<Case> cases{
      {"orlenta://localhost", "<html><head>"},
      {"orlenta://localhost/", "<html><head>"},
      {"orlenta://localhost/index.html", "<html><head>"},
      {"orlenta://localhost/webview-update", "<html><script>"},
      {"orlenta://localhost/webview-update/", "<html><script>"},
      {"orlenta://localhost/webview-update.html", "<html><script>"},
      {"orlenta://localhost/docs", "<p>docs"},
      {"orlenta://localhost/docs/", "<p>docs"},
      {"orlenta://localhost/pos/customer-display", "<html><head>"},
      {"orlenta://localhost/assets/app.js?v=3#top", "app()"},
      {"orlenta://localhost/assets/app.js/", "app()"},
      {"orlenta://localhost//assets/app.js", "app()"},
      {"orlenta://localhost/assets%2Fapp.js", "app()"},
      {"orlenta://localhost/caf%C3%A9.txt", "coffee"},
      {"orlenta://localhost/missing.js", "<html><head>"},
      {"https://example.com/assets/app.js", "<html><head>"},
      {"orlenta://otherhost/assets/app.js", "<html><head>"},
  };
  for (const Case& c : cases) {
    fw::SchemeResponse r = serve(c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.url << " -> " << r.body;
    // This header repeats the origin passed to serve_request as its fourth argument, for fallbacks
    // too.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "orlenta://localhost") << c.url;
  }
}

TEST_F(SchemeRequest, AssetsCarryTheirTypeAndNoPolicy) {
  struct Case {
    std::string url;
    std::string type;
  };
  const std::vector<Case> cases{
      {"orlenta://localhost/assets/app.js", "text/javascript"},
      {"orlenta://localhost/images/logo.png", "image/png"},
      {"orlenta://localhost/caf%C3%A9.txt", "text/plain"},
      {"orlenta://localhost/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    fw::SchemeResponse r = serve(c.url);
    EXPECT_EQ(r.mime_type, c.type) << c.url;
    // Only HTML responses carry the policy, though every request here is served with one
    // configured.
    EXPECT_EQ(header(r, "Content-Security-Policy").has_value(), c.type == "text/html") << c.url;
  }
}

TEST_F(SchemeRequest, PagePolicyCarriesHashesAndOneNoncePerPlaceholder) {
  const std::string policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self';";
  fw::SchemeResponse r = serve("orlenta://localhost/", policy);
  const std::string app = packer::script_hash("app()");
  const std::string lib = packer::script_hash("lib()");
  // Nonces are added after the sources a directive already has, and in script-src the hashes
  // follow the nonce. The other directives stay unchanged and in their order.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline' 'nonce-1001' 'nonce-1002'; "
            "script-src 'self' 'nonce-1000' " + app + " " + lib + ";");
  // Body and header have to agree: each style element has its own number, and both numbers are
  // listed in style-src.
  EXPECT_EQ(r.body,
            "<html><head><style nonce=\"1001\">a{}</style><style nonce=\"1002\">b{}</style></head>"
            "<body>1000</body></html>");

  fw::SchemeResponse update = serve("orlenta://localhost/webview-update", policy);
  // This page has no placeholder, so no nonce is added and style-src stays as configured; the hash
  // of its inline script comes after the global ones.
  EXPECT_EQ(header(update, "Content-Security-Policy"),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' " + app +
                " " + lib + " " + packer::script_hash("update()") + ";");
}

TEST_F(SchemeRequest, MissingDirectivesAreCreatedWithSelf) {
  fw::SchemeResponse r = serve("orlenta://localhost/", "img-src https:; script-src https://cdn.example;");
  // The script-src given here lacks 'self' and gains it before the nonce; style-src is absent, so
  // it is added at the end, starting with 'self'.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "img-src https:; script-src https://cdn.example 'self' 'nonce-1000' " + packer::script_hash("app()") +
                " " + packer::script_hash("lib()") + "; style-src 'self' 'nonce-1001' 'nonce-1002';");
}

TEST_F(SchemeRequest, NoPolicyConfiguredSendsNone) {
  fw::SchemeResponse r = serve("orlenta://localhost/", std::nullopt);
  EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
}

TEST_F(SchemeRequest, RandomSourceFailureAnswersThatRequest500) {
  // The page needs three nonces: 0 fails at the first and 2 fails at the third, when two were
  // already handed out. Either way the answer is a plain error without a policy, not a partly
  // filled page.
  for (int fail_after : {0, 2}) {
    fw::SchemeResponse r = assets::serve_request(image.table(), {std::string(kOrigin), "default-src 'self';"},
                                                 "orlenta://localhost/", "orlenta://localhost",
                                                 CountingNonces{1000, fail_after});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "failed to get random bytes");
    EXPECT_FALSE(header(r, "Content-Security-Policy").has_value());
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "orlenta://localhost");
  }
  fw::SchemeResponse script = assets::serve_request(image.table(), {std::string(kOrigin), "default-src 'self';"},
                                                    "orlenta://localhost/assets/app.js", "orlenta://localhost",
                                                    CountingNonces{1000, 0});
  // A script file needs no nonce, so the failing source does not matter to it.
  EXPECT_EQ(script.status, 200);
}

TEST(SchemeRequestFallback, CorruptValueFallsThroughToTheNextCandidate) {
  std::vector<std::string> keys{"/index.html", "/page", "/page.html"};
  // The exact key /page exists but its value does not decompress. The index page is there too, so
  // a lookup that went straight to the last fallback would answer "index" instead of "page".
  std::vector<std::string> values{packer::compress("index"), "not brotli at all", packer::compress("page")};
  packer::Placement placed = packer::place_keys(keys);
  std::vector<assets::MapEntry<assets::CompressedBytes>> entries;
  for (std::size_t i : placed.order) {
    entries.push_back({keys[i], {reinterpret_cast<const unsigned char*>(values[i].data()), values[i].size()}});
  }
  assets::AssetTable table{{placed.displacements, entries, placed.map_key}, {}, {}};
  fw::SchemeResponse r =
      assets::serve_request(table, {std::string(kOrigin), std::nullopt}, "orlenta://localhost/page", "o", CountingNonces{});
  EXPECT_EQ(r.body, "page");
  // The type follows the key that answered, /page.html; a name without an extension would not give
  // HTML for these bytes.
  EXPECT_EQ(r.mime_type, "text/html");
}

TEST(SchemeRequestFallback, NothingAtAllAnswers404) {
  // Even /index.html is missing from an empty table, so the last fallback fails too; the 404 still
  // carries the origin header.
  assets::AssetTable empty{};
  fw::SchemeResponse r =
      assets::serve_request(empty, {std::string(kOrigin), std::nullopt}, "orlenta://localhost/", "o", CountingNonces{});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "o");
}

TEST_F(SchemeRequest, ServerTakesAPathOrAURLAndMakesFreshNonces) {
  assets::AssetServer server(image.table(), {std::string(kOrigin), "style-src 'self';"});
  // The same file is reached by a path without a leading slash, by one with it, and by a full URL
  // with a query.
  for (std::string_view request : {"assets/app.js", "/assets/app.js", "orlenta://localhost/assets/app.js?x"}) {
    EXPECT_EQ(server.serve(request).body, "app()") << request;
  }
  auto first = header(server.serve("index.html"), "Content-Security-Policy");
  auto second = header(server.serve("index.html"), "Content-Security-Policy");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  // Each source sits in two quotes. The configured policy has only style-src, so the second 'self'
  // comes from the script-src that is created.
  EXPECT_EQ(std::ranges::count(*first, '\''), 2 * 7);  // two 'self', three nonces, two hashes
}

}  // namespace
