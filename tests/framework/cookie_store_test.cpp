/*
 * Checks which cookies a store takes from Set-Cookie values, which it sends with a request, which
 * it drops when full and what its jar file keeps. Cookies go in through set(), with the URL of the
 * request, and come out through cookie_line(), so the tests judge the store by the line it sends.
 * cookie_line() also changes the store: sending a cookie counts as using it, and both the bounds
 * and the order in the file go by last use. A call that looks like a mere check may therefore be
 * needed by a later expectation.
 */
#include "framework/http/cookie_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.hpp"

namespace {

fw::Url url_of(const std::string& text) {
  auto url = fw::parse_url(text);
  // A bad URL is noted as a failure and the test goes on with an empty Url.
  EXPECT_TRUE(url) << text;
  return url.value_or(fw::Url{});
}

// A store without a file that took `sets` ({request URL, Set-Cookie value}) in order.
struct SetCookies {
  std::vector<std::pair<std::string, std::string>> sets;
};

fw::CookieStore store_after(const SetCookies& steps) {
  fw::CookieStore store(std::nullopt, std::chrono::seconds(5));
  for (const auto& [url, set_cookie] : steps.sets) store.set(url_of(url), set_cookie);
  return store;
}

// What a store that took the sets of each case sends with a request to
// `request`: the value of its Cookie line.
TEST(CookieStore, SettingAndSendingFollowTheRules) {
  // An empty sent covers a cookie refused at set() as well as one kept but not matching the
  // request. Some rules therefore take two rows, such as Domain=co.uk, asked for once by the host
  // that set it and once by another.
  struct Case {
    std::string what;
    SetCookies steps;
    std::string request;
    // Longer paths come first, then cookies set earlier. Replacing one keeps its place, so a=1,
    // b=2, a=3 gives "a=3; b=2". Name, domain scope and path together identify a cookie: a=1 for
    // the host alone and a=2 for Domain=example.com live side by side.
    std::string sent;
  };
  // A past Expires deletes, while an unreadable one is ignored and the cookie stays for the run.
  // Max-Age is stricter: "soon", which is no number, deletes. When both are given Max-Age wins,
  // whichever comes first.
  const std::string past = "Thu, 01 Jan 1970 00:00:10 GMT";
  const std::string future = "Wed, 01 Jan 2070 00:00:00 GMT";
  // Name and value share a bound of 4096 bytes, the = not counted: 4000 + 96 is taken, 4000 + 97
  // is not. A value of 4095 is refused although its one-byte name brings it just to 4096, so a
  // value has a tighter bound of its own.
  const std::string long_name(4000, 'n');
  // Fills the rows on the length of the whole line. The start up to the second separator takes 13
  // bytes, two more separators 4 and two of these 4000, so a filler of 983 makes 5000 and one of
  // 984 makes 5001. The length is spread over several attributes because a single one that long
  // would be refused by itself.
  const std::string long_value(2000, 'v');
  // As a Domain, co.uk and github.io are both refused even for hosts under them, while
  // example.co.uk is taken. A refused Domain drops the whole cookie; it does not fall back to a
  // host-only one.
  const Case cases[] = {
      // Domain and host.
      {"host-only: the host", {{{"http://example.com/", "a=1"}}}, "http://example.com/", "a=1"},
      {"host-only: not a subdomain", {{{"http://example.com/", "a=1"}}}, "http://www.example.com/", ""},
      {"host-only: not another host", {{{"http://example.com/", "a=1"}}}, "http://example.org/", ""},
      {"Domain: a sibling",
       {{{"http://www.example.com/", "a=1; Domain=example.com"}}},
       "http://shop.example.com/",
       "a=1"},
      {"Domain: the domain itself",
       {{{"http://www.example.com/", "a=1; Domain=example.com"}}},
       "http://example.com/",
       "a=1"},
      {"Domain: leading dot, any case",
       {{{"http://www.example.com/", "a=1; Domain=.EXAMPLE.Com"}}},
       "http://a.b.example.com/",
       "a=1"},
      {"Domain: not the host's",
       {{{"http://www.example.com/", "a=1; Domain=example.org"}}},
       "http://www.example.com/",
       ""},
      {"Domain: a suffix that is no parent",
       {{{"http://www.example.com/", "a=1; Domain=ample.com"}}},
       "http://ample.com/",
       ""},
      {"Domain: a subdomain of the host",
       {{{"http://example.com/", "a=1; Domain=www.example.com"}}},
       "http://www.example.com/",
       ""},
      {"Domain: empty is the host's", {{{"http://example.com/", "a=1; Domain="}}}, "http://www.example.com/", ""},
      {"Domain: any that fails refuses",
       {{{"http://www.example.com/", "a=1; Domain=other.com; Domain=example.com"}}},
       "http://www.example.com/",
       ""},
      {"public suffix refused",
       {{{"http://www.example.co.uk/", "a=1; Domain=co.uk"}}},
       "http://www.example.co.uk/",
       ""},
      {"public suffix: not sent to others",
       {{{"http://www.example.co.uk/", "a=1; Domain=co.uk"}}},
       "http://other.co.uk/",
       ""},
      {"public suffix: a domain under one",
       {{{"http://www.example.co.uk/", "a=1; Domain=example.co.uk"}}},
       "http://shop.example.co.uk/",
       "a=1"},
      {"public suffix: a private one",
       {{{"http://me.github.io/", "a=1; Domain=github.io"}}},
       "http://me.github.io/",
       ""},
      {"IP host: its own cookies", {{{"http://127.0.0.1:8000/", "a=1"}}}, "http://127.0.0.1:9000/", "a=1"},
      {"IP host: Domain itself", {{{"http://10.0.0.1/", "a=1; Domain=10.0.0.1"}}}, "http://10.0.0.1/", "a=1"},
      {"IP host: no other Domain", {{{"http://10.0.0.1/", "a=1; Domain=0.0.1"}}}, "http://10.0.0.1/", ""},
      {"IP host: not another address", {{{"http://10.0.0.1/", "a=1"}}}, "http://10.0.0.2/", ""},
      {"IPv6 host", {{{"http://[::1]/", "a=1"}}}, "http://[::1]:8080/", "a=1"},
      // Path.
      {"default path: the folder", {{{"http://example.com/docs/page", "a=1"}}}, "http://example.com/docs", "a=1"},
      {"default path: below it", {{{"http://example.com/docs/page", "a=1"}}}, "http://example.com/docs/a/b", "a=1"},
      {"default path: not a longer name", {{{"http://example.com/docs/page", "a=1"}}}, "http://example.com/docsx", ""},
      {"default path: not above it", {{{"http://example.com/docs/page", "a=1"}}}, "http://example.com/", ""},
      {"default path at the root", {{{"http://example.com/page", "a=1"}}}, "http://example.com/x/y", "a=1"},
      {"Path: below it", {{{"http://example.com/", "a=1; Path=/docs/"}}}, "http://example.com/docs/x", "a=1"},
      {"Path: not a longer name", {{{"http://example.com/", "a=1; Path=/docs"}}}, "http://example.com/docsx", ""},
      {"Path: not another case", {{{"http://example.com/", "a=1; Path=/docs"}}}, "http://example.com/DOCS", ""},
      {"Path that is no path: the default", {{{"http://example.com/a/b", "a=1; Path=x"}}}, "http://example.com/", ""},
      {"Path that is no path: the default's own",
       {{{"http://example.com/a/b", "a=1; Path=x"}}},
       "http://example.com/a/c",
       "a=1"},
      // Secure.
      {"Secure from http refused", {{{"http://example.com/", "a=1; Secure"}}}, "https://example.com/", ""},
      {"Secure with a value from http refused",
       {{{"http://example.com/", "a=1; Secure=no"}}},
       "https://example.com/",
       ""},
      {"Secure from https, to https", {{{"https://example.com/", "a=1; Secure"}}}, "https://example.com/", "a=1"},
      {"Secure not sent over http", {{{"https://example.com/", "a=1; Secure"}}}, "http://example.com/", ""},
      {"Secure from and to localhost", {{{"http://localhost:8000/", "a=1; Secure"}}}, "http://localhost:8000/", "a=1"},
      {"Secure from and to 127.0.0.1", {{{"http://127.0.0.1/", "a=1; secure"}}}, "http://127.0.0.1/", "a=1"},
      {"http cannot replace a Secure cookie",
       {{{"https://example.com/", "a=1; Secure"}, {"http://example.com/", "a=2"}}},
       "https://example.com/",
       "a=1"},
      {"http cannot delete a Secure cookie",
       {{{"https://example.com/", "a=1; Secure"}, {"http://example.com/", "a=2; Max-Age=0"}}},
       "https://example.com/",
       "a=1"},
      {"http cannot shadow a Secure cookie",
       {{{"https://example.com/", "a=1; Secure; Path=/"}, {"http://example.com/", "A=2; Path=/x"}}},
       "https://example.com/x",
       "a=1"},
      {"https replaces a Secure cookie",
       {{{"https://example.com/", "a=1; Secure"}, {"https://example.com/", "a=2"}}},
       "http://example.com/",
       "a=2"},
      // Prefixes.
      {"__Secure- needs Secure", {{{"https://example.com/", "__Secure-a=1"}}}, "https://example.com/", ""},
      {"__Secure- with Secure",
       {{{"https://example.com/", "__Secure-a=1; Secure"}}},
       "https://example.com/",
       "__Secure-a=1"},
      {"__Secure- in any case", {{{"https://example.com/", "__SECURE-a=1"}}}, "https://example.com/", ""},
      {"__Host- with Secure and Path=/",
       {{{"https://example.com/", "__Host-a=1; Secure; Path=/"}}},
       "https://example.com/",
       "__Host-a=1"},
      {"__Host- without Secure", {{{"https://example.com/", "__Host-a=1; Path=/"}}}, "https://example.com/", ""},
      {"__Host- with a Domain",
       {{{"https://example.com/", "__Host-a=1; Secure; Path=/; Domain=example.com"}}},
       "https://example.com/",
       ""},
      {"__Host- with another path",
       {{{"https://example.com/x/y", "__Host-a=1; Secure"}}},
       "https://example.com/x/z",
       ""},
      // Expiry and deletion.
      {"Max-Age", {{{"http://example.com/", "a=1; Max-Age=3600"}}}, "http://example.com/", "a=1"},
      {"Expires to come", {{{"http://example.com/", "a=1; Expires=" + future}}}, "http://example.com/", "a=1"},
      {"Expires past sets nothing", {{{"http://example.com/", "a=1; Expires=" + past}}}, "http://example.com/", ""},
      {"Expires unreadable: for the run",
       {{{"http://example.com/", "a=1; Expires=someday"}}},
       "http://example.com/",
       "a=1"},
      {"Max-Age beats a past Expires",
       {{{"http://example.com/", "a=1; Expires=" + past + "; Max-Age=60"}}},
       "http://example.com/",
       "a=1"},
      {"Max-Age 0 beats Expires to come",
       {{{"http://example.com/", "a=1; Max-Age=0; Expires=" + future}}},
       "http://example.com/",
       ""},
      {"Max-Age 0 deletes",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=x; Max-Age=0"}}},
       "http://example.com/",
       ""},
      {"Max-Age below 0 deletes",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=x; Max-Age=-1"}}},
       "http://example.com/",
       ""},
      {"Max-Age no number deletes",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=x; Max-Age=soon"}}},
       "http://example.com/",
       ""},
      {"Expires past deletes",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=x; Expires=" + past}}},
       "http://example.com/",
       ""},
      {"a deletion for another path",
       {{{"http://example.com/", "a=1; Path=/"}, {"http://example.com/", "a=x; Path=/x; Max-Age=0"}}},
       "http://example.com/x",
       "a=1"},
      {"a deletion for the subdomains too",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=x; Domain=example.com; Max-Age=0"}}},
       "http://example.com/",
       "a=1"},
      // Replacement and order.
      {"replaced, keeping its place",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "b=2"}, {"http://example.com/", "a=3"}}},
       "http://example.com/",
       "a=3; b=2"},
      {"the same name on two paths",
       {{{"http://example.com/", "a=1; Path=/"}, {"http://example.com/", "a=2; Path=/x"}}},
       "http://example.com/x",
       "a=2; a=1"},
      {"the longer path first",
       {{{"http://example.com/", "a=1; Path=/"}, {"http://example.com/", "b=2; Path=/docs"}}},
       "http://example.com/docs/x",
       "b=2; a=1"},
      {"host-only and domain apart",
       {{{"http://example.com/", "a=1"}, {"http://example.com/", "a=2; Domain=example.com"}}},
       "http://example.com/",
       "a=1; a=2"},
      // Name and value.
      {"blanks trimmed", {{{"http://example.com/", " \t a = 1 ; Path = / "}}}, "http://example.com/x", "a=1"},
      {"a value with =", {{{"http://example.com/", "a=b=c"}}}, "http://example.com/", "a=b=c"},
      {"an empty value", {{{"http://example.com/", "a="}}}, "http://example.com/", "a="},
      {"HttpOnly is sent", {{{"http://example.com/", "a=1; HttpOnly"}}}, "http://example.com/", "a=1"},
      {"no = refused", {{{"http://example.com/", "abc; Path=/"}}}, "http://example.com/", ""},
      {"no name refused", {{{"http://example.com/", "=abc"}}}, "http://example.com/", ""},
      {"a control character refused", {{{"http://example.com/", "a=1\x01"}}}, "http://example.com/", ""},
      {"a control character in an attribute",
       {{{"http://example.com/", "a=1; Path=/\x7f"}}},
       "http://example.com/",
       ""},
      {"a tab in the value refused", {{{"http://example.com/", "a=1\t2"}}}, "http://example.com/", ""},
      // Sizes.
      {"name and value of 4096 bytes",
       {{{"http://example.com/", long_name + "=" + std::string(96, 'v')}}},
       "http://example.com/",
       long_name + "=" + std::string(96, 'v')},
      {"name and value past 4096 bytes",
       {{{"http://example.com/", long_name + "=" + std::string(97, 'v')}}},
       "http://example.com/",
       ""},
      {"a value of 4095 bytes", {{{"http://example.com/", "a=" + std::string(4095, 'v')}}}, "http://example.com/", ""},
      {"an attribute past the bound",
       {{{"http://example.com/", "a=1; X=" + std::string(4095, 'x')}}},
       "http://example.com/",
       ""},
      {"a line of 5000 bytes",
       {{{"http://example.com/",
          "a=1; Path=/; " + long_value + "; " + long_value + "; " + std::string(5000 - 13 - 4 - 4000, 'x')}}},
       "http://example.com/",
       "a=1"},
      {"a line past 5000 bytes",
       {{{"http://example.com/",
          "a=1; Path=/; " + long_value + "; " + long_value + "; " + std::string(5001 - 13 - 4 - 4000, 'x')}}},
       "http://example.com/",
       ""},
  };
  for (const Case& c : cases) {
    fw::CookieStore store = store_after(c.steps);
    // The empty second argument means the page adds no cookies of its own, so the result is the
    // jar's part alone.
    EXPECT_EQ(store.cookie_line(url_of(c.request), ""), c.sent) << c.what;
  }
}

// The jar's cookies and the page's share the line's bound; the page's go whole.
TEST(CookieStore, ThePagesCookiesGoWholeAndTheJarsGiveWay) {
  // 100 cookies of the host and 100 of its domain: more than one line takes.
  fw::CookieStore many(std::nullopt, std::chrono::seconds(5));
  for (int i = 0; i < 100; ++i) {
    many.set(url_of("http://www.example.com/"), "h" + std::to_string(i) + "=1");
    many.set(url_of("http://www.example.com/"), "d" + std::to_string(i) + "=1; Domain=example.com");
  }
  const std::string line = many.cookie_line(url_of("http://www.example.com/"), "page=1");
  // Each cookie here holds one =, so counting them counts cookies. The one extra is the page's,
  // which takes none of the kSentAtMost places.
  EXPECT_EQ(std::ranges::count(line, '='), static_cast<std::ptrdiff_t>(fw::CookieStore::kSentAtMost) + 1) << line;
  EXPECT_TRUE(line.ends_with("; page=1")) << line;

  // A jar cookie too long for the room left is left out; shorter ones after it go.
  fw::CookieStore store(std::nullopt, std::chrono::seconds(5));
  store.set(url_of("http://example.com/"), "first=1");
  store.set(url_of("http://example.com/"), "long=" + std::string(4000, 'x'));
  store.set(url_of("http://example.com/"), "last=1");
  // Leaves the jar 3999 bytes once the separator before the page's text is counted. "first=1"
  // takes 7, the long one would need 2 + 4005 more and is skipped, and "last=1" still fits with 2
  // + 6.
  const std::string page(fw::CookieStore::kLineBytes - 2 - 3999, 'p');
  EXPECT_EQ(store.cookie_line(url_of("http://example.com/"), page), "first=1; last=1; " + page);
  // Cutting 17 characters and adding "p=" makes the page's text 15 bytes shorter, so the room
  // grows from 3999 to 4014: exactly 7 + 2 + 4005. A line that just reaches the bound is thus
  // allowed, and "last=1" finds no place.
  const std::string line_at_bound = store.cookie_line(url_of("http://example.com/"), "p=" + page.substr(17));
  EXPECT_EQ(line_at_bound.size(), fw::CookieStore::kLineBytes);
  EXPECT_TRUE(line_at_bound.starts_with("first=1; long=")) << line_at_bound.substr(0, 40);
  // The page's text alone past the bound goes alone.
  const std::string huge = "p=" + std::string(fw::CookieStore::kLineBytes, 'p');
  EXPECT_EQ(store.cookie_line(url_of("http://example.com/"), huge), huge);
  EXPECT_EQ(store.cookie_line(url_of("http://example.com/"), ""),
            "first=1; long=" + std::string(4000, 'x') + "; last=1");
}

// The bounds drop what was sent or set longest ago: a cookie a request sends
// outlives newer ones that go nowhere, within a domain and among all.
TEST(CookieStore, TheBoundsDropTheLeastRecentlyUsed) {
  fw::CookieStore store(std::nullopt, std::chrono::seconds(5));
  const fw::Url page = url_of("http://d0.example/page");
  // The oldest cookie, on a path of its own: requests to /page use it and leave those on /other
  // untouched.
  store.set(page, "session=1; Path=/page");
  for (int i = 0; i < 149; ++i) store.set(page, "old" + std::to_string(i) + "=1; Path=/other");
  // More than a check: with 150 cookies held and none dropped yet, this sending makes session the
  // most recently used. Without it, session would be the first to go when new is set.
  EXPECT_EQ(store.cookie_line(page, ""), "session=1");
  store.set(page, "new=1; Path=/other");  // 151 for the domain
  EXPECT_EQ(store.cookie_line(page, ""), "session=1");
  std::string others = store.cookie_line(url_of("http://d0.example/other"), "");
  // Of 151 cookies the 31 from old0 to old30 go, which leaves 120: session, old31 to old148 and
  // new. session is not sent to /other, hence the one less.
  EXPECT_EQ(std::ranges::count(others, '='), static_cast<std::ptrdiff_t>(fw::CookieStore::kPerDomainTrimmed) - 1);
  EXPECT_TRUE(others.ends_with("; new=1")) << others;
  EXPECT_TRUE(others.starts_with("old31=1; ")) << others;

  // 22 domains of 150, and a cookie set for a 23rd takes them past kInAll:
  // the fullest give up theirs sent or set longest ago.
  fw::CookieStore all(std::nullopt, std::chrono::seconds(5));
  all.set(page, "session=1; Path=/page");
  for (int i = 0; i < 149; ++i) all.set(page, "c" + std::to_string(i) + "=1; Path=/other");
  // Domains d1 to d21 bring the total to 22 * 150 = 3300, still within the bound.
  for (int domain = 1; domain < 22; ++domain) {
    const fw::Url url = url_of("http://d" + std::to_string(domain) + ".example/");
    for (int i = 0; i < 150; ++i) all.set(url, "c" + std::to_string(i) + "=1");
  }
  // Uses session once more before the bound is passed, since the other cookies were all set after
  // it.
  EXPECT_EQ(all.cookie_line(page, ""), "session=1");
  all.set(url_of("http://d22.example/"), "c0=1");
  EXPECT_EQ(all.cookie_line(page, ""), "session=1");
  // 2999 shared by 22 domains: 136 each, the first 7 in name order one more.
  others = all.cookie_line(url_of("http://d0.example/other"), "");
  // d0 keeps 137: session and 136 others. Of its 149 c cookies the oldest 13, c0 to c12, are gone.
  EXPECT_EQ(std::ranges::count(others, '='), 136) << others;
  EXPECT_TRUE(others.starts_with("c13=1; ")) << others;
  // Name order goes by text: d0, d1, d10, d11, d12, d13 and d14 get the extra one, so d2 keeps
  // 136. It loses 14 of its 150, c0 to c13.
  const std::string d2 = all.cookie_line(url_of("http://d2.example/"), "");
  EXPECT_EQ(std::ranges::count(d2, '='), 136);
  EXPECT_TRUE(d2.starts_with("c14=1; ") && d2.ends_with("; c149=1")) << d2;
}

// What a store writes, another reads back alike: flags, paths, domains, and
// the order of use, which the next bound goes by.
TEST(CookieStore, TheJarReadsBackAsItWasWritten) {
  testing_support::TempFolder folder;
  const auto jar = folder.path() / "jar";
  {
    fw::CookieStore store(jar, std::chrono::hours(1));
    // The jar does not exist yet, and loading must cope with that.
    store.load();
    // Without a Path the cookie gets /a, the folder of /a/b, which is the path expected in the
    // file below.
    store.set(url_of("https://www.example.com/a/b"), "secure=1; Secure; HttpOnly; Max-Age=3600");
    store.set(url_of("http://www.example.com/"), "domain=2; Domain=example.com; Max-Age=3600");
    store.set(url_of("http://www.example.com/"), "session=3");
    store.set(url_of("http://www.example.com/"), "empty=; Max-Age=3600; Path=/");
    store.set(url_of("http://[::1]/"), "ip=4; Max-Age=3600");
    // Also sets the order of use: these four are now more recent than ip, although ip was set
    // last. The next set makes domain the newest, so the file runs ip, secure, empty, domain.
    EXPECT_EQ(store.cookie_line(url_of("https://www.example.com/a/c"), ""), "secure=1; domain=2; session=3; empty=");
    store.set(url_of("http://www.example.com/"), "domain=5; Domain=example.com; Max-Age=3600");
    store.write_changes();
  }
  std::ifstream in(jar);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Least recently used first; a cookie of the run is not kept.
  const std::string lines[] = {"::1\tFALSE\t/\tFALSE\t", "#HttpOnly_www.example.com\tFALSE\t/a\tTRUE\t",
                               "www.example.com\tFALSE\t/\tFALSE\t", ".example.com\tTRUE\t/\tFALSE\t"};
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = text.find("\n" + line, at);
    EXPECT_NE(found, std::string::npos) << line << " after " << at << " in\n" << text;
    at = found == std::string::npos ? at : found + 1;
  }
  EXPECT_EQ(text.find("session"), std::string::npos) << text;

  fw::CookieStore again(jar, std::chrono::hours(1));
  again.load();
  // Only the Domain cookie reaches a sibling host; the others set from www are host-only, a flag
  // that must survive the file.
  EXPECT_EQ(again.cookie_line(url_of("https://shop.example.com/a/b"), ""), "domain=5");
  // empty now comes before domain, while the first store sent domain earlier: the file's order of
  // use becomes the order among equal paths. secure still leads through its longer path, /a.
  EXPECT_EQ(again.cookie_line(url_of("https://www.example.com/a/b"), ""), "secure=1; empty=; domain=5");
  // The same host and path over http: secure is held back, so its flag was read back too.
  EXPECT_EQ(again.cookie_line(url_of("http://www.example.com/a/b"), ""), "empty=; domain=5");
  EXPECT_EQ(again.cookie_line(url_of("http://[::1]/"), ""), "ip=4");
}

}  // namespace
