// The HTTP client's cookie store as servers feed it. The first byte picks the
// request URL the answers come from, the second the page's own Cookie text;
// the rest is Set-Cookie values split at "\n" (a value "\x01" then one byte
// switches the request URL for the values after it). The store writes its
// jar, a second store loads it, and both are asked for the Cookie line of
// every URL of the table, with and without the page's text:
//  - a line holds no control character, ends with the page's text, and is
//    within kLineBytes unless the page's text alone is longer, and then it
//    is that text alone;
//  - every cookie sent is one this input set and did not delete since, may go
//    to the URL by domain and path, and is Secure only for a secure origin;
//  - while all fits the line and no cookie is near its expiry, the line holds
//    every such cookie, and the second store's every one that outlives the run.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/http/cookie_store.hpp"
#include "fuzz_check.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Place {
  const char* url;
  const char* host;  // as cookies see it
  const char* path;
  bool ip;
  bool secure;  // https, or the host is a loopback one
};

constexpr Place kPlaces[] = {
    {"http://example.com/", "example.com", "/", false, false},
    {"https://example.com/shop/cart", "example.com", "/shop/cart", false, true},
    {"http://a.b.example.com/a/b/c", "a.b.example.com", "/a/b/c", false, false},
    {"https://a.b.example.com/", "a.b.example.com", "/", false, true},
    {"https://b.example.com/a", "b.example.com", "/a", false, true},
    {"http://192.168.1.10/x/y", "192.168.1.10", "/x/y", true, false},
    {"http://127.0.0.1/", "127.0.0.1", "/", true, true},
    {"http://[::1]:8080/p/", "::1", "/p/", true, true},
    {"http://localhost:8000/app/", "localhost", "/app/", false, true},
    {"https://x.co.uk/path/deep/", "x.co.uk", "/path/deep/", false, true},
    {"http://www.x.co.uk/", "www.x.co.uk", "/", false, false},
    {"http://example.org/shop", "example.org", "/shop", false, false},
};
constexpr std::size_t kPlaceCount = std::size(kPlaces);

const std::vector<std::string>& page_texts() {
  static const std::vector<std::string> texts = {
      "",
      "page=1",
      "a=1; b=2",
      // Room for a cookie of 3 bytes, for none, and longer than a line.
      std::string(fw::CookieStore::kLineBytes - 5, 'p'),
      std::string(fw::CookieStore::kLineBytes - 2, 'p'),
      std::string(fw::CookieStore::kLineBytes + 100, 'p'),
  };
  return texts;
}

const std::vector<fw::Url>& urls() {
  static const std::vector<fw::Url> parsed = [] {
    std::vector<fw::Url> out;
    for (const Place& place : kPlaces) {
      auto url = fw::parse_url(place.url);
      fuzz::check(url && url->path == place.path, "the table's URLs parse");
      out.push_back(*url);
    }
    return out;
  }();
  return parsed;
}

// Removed at a normal end; the fuzzer may end the process without running
// exit handlers, so scripts/fuzz points $TMPDIR at a folder it removes.
const fs::path& temp_folder() {
  static const testing_support::TempFolder made("orlenta-fuzz");
  return made.path();
}

// The last that this input set of each cookie (domain, name, path, and
// whether subdomains see it).
struct Modelled {
  fw::Cookie cookie;
  bool live;  // set to last, not deleted
};

bool sent_by_hand(const fw::Cookie& cookie, const Place& place) {
  if (cookie.secure && !place.secure) return false;
  const std::string_view host = place.host;
  const bool domain_matches =
      (cookie.host_only || place.ip)
          ? host == cookie.domain
          : host == cookie.domain || (host.size() > cookie.domain.size() + 1 && host.ends_with("." + cookie.domain));
  if (!domain_matches) return false;
  const std::string_view path = place.path;
  return cookie.path == "/" || path == cookie.path || path.starts_with(cookie.path + "/");
}

std::string pair_of(const fw::Cookie& cookie) { return cookie.name + "=" + cookie.value; }

// The jar's cookies of a line, its page text taken off the end.
std::vector<std::string> jar_pairs(const std::string& line, const std::string& page) {
  fuzz::check(!line.empty() || page.empty(), "the page's text always goes");
  std::string_view jar = line;
  if (!page.empty()) {
    if (line == page) return {};
    fuzz::check(line.ends_with("; " + page), "the page's text ends the line");
    jar.remove_suffix(page.size() + 2);
  }
  std::vector<std::string> pairs;
  for (std::size_t at = 0; at <= jar.size() && !jar.empty();) {
    const std::size_t end = std::min(jar.find("; ", at), jar.size());
    pairs.emplace_back(jar.substr(at, end - at));
    at = end + 2;
  }
  return pairs;
}

void check_line(const std::string& line, const std::string& page, const Place& place,
                const std::vector<Modelled>& model, std::vector<std::string>& pairs) {
  for (char c : line) {
    fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control character in a Cookie line");
  }
  fuzz::check(line.size() <= fw::CookieStore::kLineBytes || line == page,
              "a line within its bound, or the page's text alone");
  pairs = jar_pairs(line, page);
  fuzz::check(pairs.size() <= fw::CookieStore::kSentAtMost, "at most kSentAtMost of the jar's cookies");
  for (const std::string& pair : pairs) {
    fuzz::check(std::ranges::any_of(model,
                                    [&](const Modelled& m) {
                                      return m.live && pair_of(m.cookie) == pair && sent_by_hand(m.cookie, place);
                                    }),
                "a cookie sent was set by this input, not deleted, and goes to this URL (Secure only if secure)");
  }
  std::ranges::sort(pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t at_place = data[0] % kPlaceCount;
  const std::string& page = page_texts()[data[1] % page_texts().size()];
  const std::string_view text = fuzz::as_text(data + 2, size - 2);

  const fs::path jar = temp_folder() / "cookies.txt";
  const fs::path copy = temp_folder() / "loaded.txt";
  std::error_code ignored;
  fs::remove(jar, ignored);
  fs::remove(copy, ignored);

  fw::CookieStore store(jar, std::chrono::hours(1));
  std::vector<Modelled> model;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view value = text.substr(at, end - at);
    at = end + 1;
    if (value.size() == 2 && value[0] == '\x01') {
      at_place = static_cast<unsigned char>(value[1]) % kPlaceCount;
      continue;
    }
    const std::time_t now = std::time(nullptr);
    const bool taken = store.set(urls()[at_place], value);
    auto read = fw::read_set_cookie(value, fw::cookie_origin(urls()[at_place]), now);
    fuzz::check(!taken || read.has_value(), "the store takes only what the rules read");
    if (!taken) continue;
    auto same = std::ranges::find_if(model, [&](const Modelled& m) {
      return m.cookie.domain == read->domain && m.cookie.name == read->name && m.cookie.path == read->path &&
             m.cookie.host_only == read->host_only;
    });
    const Modelled set{*read, !fw::expired(*read, now)};
    if (same == model.end()) {
      model.push_back(set);
    } else {
      *same = set;
    }
  }
  store.write_changes();
  if (fs::exists(jar)) fs::copy_file(jar, copy);
  fw::CookieStore loaded(copy, std::chrono::hours(1));
  loaded.load();

  // Whether all the cookies sent are known: none expires while this input
  // runs, none was trimmed by a bound.
  const std::time_t now = std::time(nullptr);
  const auto live = std::ranges::count_if(model, [](const Modelled& m) { return m.live; });
  const bool settled = static_cast<std::size_t>(live) <= fw::CookieStore::kPerDomain &&
                       std::ranges::none_of(model, [&](const Modelled& m) {
                         return m.live && m.cookie.expires != 0 && m.cookie.expires <= static_cast<long long>(now) + 60;
                       });

  for (std::size_t i = 0; i < kPlaceCount; ++i) {
    for (const std::string& page_text : {std::string(), page}) {
      const std::string line = store.cookie_line(urls()[i], page_text);
      const std::string line_loaded = loaded.cookie_line(urls()[i], page_text);
      std::vector<std::string> pairs, pairs_loaded;
      check_line(line, page_text, kPlaces[i], model, pairs);
      check_line(line_loaded, page_text, kPlaces[i], model, pairs_loaded);

      std::vector<std::string> expected, expected_loaded;
      std::size_t needed = 0;
      for (const Modelled& m : model) {
        if (!m.live || !sent_by_hand(m.cookie, kPlaces[i])) continue;
        expected.push_back(pair_of(m.cookie));
        needed += expected.back().size() + (expected.size() > 1 ? 2 : 0);
        if (m.cookie.expires != 0) expected_loaded.push_back(pair_of(m.cookie));
      }
      const std::size_t page_room = page_text.empty() ? 0 : page_text.size() + 2;
      const std::size_t room = page_room < fw::CookieStore::kLineBytes ? fw::CookieStore::kLineBytes - page_room : 0;
      if (!settled || needed > room || expected.size() > fw::CookieStore::kSentAtMost) continue;
      std::ranges::sort(expected);
      std::ranges::sort(expected_loaded);
      fuzz::check(pairs == expected, "all the cookies for the URL go when they fit");
      fuzz::check(pairs_loaded == expected_loaded, "the jar gives back the cookies that outlive the run");
    }
  }
  return 0;
}
