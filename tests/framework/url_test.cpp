#include "framework/core/url.hpp"

#include <gtest/gtest.h>

#include "framework/core/url_pattern.hpp"
#include "framework/core/url_scope.hpp"

namespace {

TEST(Url, ReadsWebUrlsAsTheStandardDoes) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"http://localhost:8000/api/orders?x=1#top", "http://localhost:8000/api/orders?x=1#top"},
      {"HTTP://LocalHost:8000/A", "http://localhost:8000/A"},
      {"  http://127.0.0.1:8000/\t x \n", "http://127.0.0.1:8000/%20x"},
      {"http://localhost:8000", "http://localhost:8000/"},
      {"http:localhost:8000/a", "http://localhost:8000/a"},
      {"http:\\\\localhost:8000\\a\\..\\b", "http://localhost:8000/b"},
      {"http://localhost:8000/a/./b/%2e%2E/c", "http://localhost:8000/a/c"},
      {"http://localhost:8000/a/..", "http://localhost:8000/"},
      {"http://localhost:80/", "http://localhost/"},
      {"https://api.orlenta-pos.com:443/v1", "https://api.orlenta-pos.com/v1"},
      {"http://localhost:08000/", "http://localhost:8000/"},
      // IPv4 in every spelling the standard reads.
      {"http://127.1:8000/", "http://127.0.0.1:8000/"},
      {"http://0x7f.0.0.1:8000/", "http://127.0.0.1:8000/"},
      {"http://0177.0.0.1:8000/", "http://127.0.0.1:8000/"},
      {"http://2130706433:8000/", "http://127.0.0.1:8000/"},
      {"http://127.0.0.1.:8000/", "http://127.0.0.1:8000/"},
      {"http://[::1]:47321/", "http://[::1]:47321/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      // Escapes and Unicode in host names.
      {"http://%6c%6Fcalhost:8000/", "http://localhost:8000/"},
      {"http://b\u00FCcher.example/", "http://xn--bcher-kva.example/"},
      {"http://example.com./", "http://example.com./"},
      // The user part runs to the last "@".
      {"http://127.0.0.1:8000@evil/", "http://127.0.0.1:8000@evil/"},
      {"http://a@b:c@localhost:8000/", "http://a%40b:c@localhost:8000/"},
      {"http://h/?q=a b'\"#f g`", "http://h/?q=a%20b%27%22#f%20g%60"},
      {"ws://h:80/s", "ws://h/s"},
      {"wss://h:443/s", "wss://h/s"},
  };
  for (const auto& c : cases) {
    auto url = fw::parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  auto url = fw::parse_url("http://u:p@127.0.0.1:8000@evil:47321/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "evil");
  EXPECT_EQ(url->port_text(), "47321");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p%40127.0.0.1%3A8000");
}

TEST(Url, RefusesWhatIsNotAValidWebUrl) {
  for (const char* input : {"",
                            "localhost:8000/x",
                            "//localhost/",
                            "ftp://h/",
                            "file:///etc/passwd",
                            "javascript:alert(1)",
                            "http://",
                            "http://:80/",
                            "http://user@/",
                            "http://a b/",
                            "http://a<b/",
                            "http://ex%00ample/",
                            "http://ex%25ample/",
                            "http://256.0.0.1/",
                            "http://1.2.3.4.5/",
                            "http://0x100000000/",
                            "http://09/",
                            "http://foo.09/",
                            "http://h:65536/",
                            "http://h:8a/",
                            "http://[::1/",
                            "http://[::1]x/",
                            "http://[1::2::3]/",
                            "http://[::1%25eth0]/",
                            "http://xn--a.example/",
                            "http://h\xFF/"}) {
    EXPECT_FALSE(fw::parse_url(input)) << input;
  }
}

TEST(UrlPattern, SchemePortAndHostMustFit) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"http://localhost:8000/*", "http://localhost:8000/", true},
      {"http://localhost:8000/*", "http://LOCALHOST:8000/a/b?c=d#e", true},
      {"http://localhost:8000/*", "https://localhost:8000/", false},
      {"http://localhost:8000/*", "http://localhost:8001/", false},
      {"http://localhost:8000/*", "http://localhost/", false},
      {"http://localhost:8000/*", "http://localhost.evil:8000/", false},
      {"http://127.0.0.1:8000/*", "http://127.1:8000/x", true},
      {"http://*:47321/*", "http://10.0.0.7:47321/v1/ping", true},
      {"http://*:47321/*", "http://[fe80::1]:47321/", true},
      {"http://*:47321/*", "https://10.0.0.7:47321/", false},
      {"https://api.example.com/*", "https://api.example.com:443/x", true},
      {"https://api.example.com/*", "https://api.example.com:8443/x", false},
      {"https://API.Example.com/*", "https://api.example.com/", true},
      {"https://*.example.com/*", "https://a.b.example.com/", true},
      {"https://*.example.com/*", "https://example.com/", false},
      {"https://h/v1/*", "https://h/v1/orders", true},
      {"https://h/v1/*", "https://h/v2/orders", false},
      {"https://h/v1/*", "https://h/v1/../v2/", false},
      {"*://h:*/*", "wss://h:9/x", true},
  };
  for (const auto& c : cases) {
    auto pattern = fw::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    auto url = fw::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " ~ " << c.url;
  }
  for (const char* text : {"localhost:8000/*", "http:///*", "http://u@h/*", "http://h:99999/*", "http://h:x/*",
                           "http://h/:id", "http://h/*?q", "http://a b/*", "1http://h/*"}) {
    EXPECT_FALSE(fw::UrlPattern::parse(text)) << text;
  }
}

TEST(UrlScope, AllowedAndNotDeniedOrTheScopesText) {
  fw::ScopeEntries entries{{support::Json{{"url", "https://*.example.com/*"}}},
                           {support::Json{{"url", "https://admin.example.com/*"}}}};
  auto scope = fw::read_url_scope(entries);
  ASSERT_TRUE(scope);
  auto admitted = fw::check_url_scope(*scope, "https://Shop.Example.com/a/../b");
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->href(), "https://shop.example.com/b");
  for (const char* url : {"https://admin.example.com/", "http://shop.example.com/", "nonsense"}) {
    EXPECT_EQ(fw::check_url_scope(*scope, url).error(), std::string("url not allowed on the configured scope: ") + url);
  }
  for (const support::Json& bad : {support::Json("https://h/*"), support::Json{{"path", "$APPDATA"}},
                                   support::Json{{"url", 1}}, support::Json{{"url", "nowhere"}}}) {
    EXPECT_FALSE(fw::read_url_scope(fw::ScopeEntries{{bad}, {}})) << bad;
  }
}

}  // namespace
