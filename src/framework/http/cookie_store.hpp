#pragma once
// The HTTP client's cookies: what the answers set, the Cookie line of each
// request, kept within the bounds browsers keep, and the jar file. Only the
// client's thread uses it. Cookies are kept by domain, so that a request
// looks at the cookies of its host and the host's parent domains only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/url.hpp"
#include "framework/http/cookie_rules.hpp"

namespace fw {

class CookieStore {
 public:
  // A domain keeps at most kPerDomain cookies; one that has more keeps the
  // kPerDomainTrimmed it sent or was set last (Chromium keeps 180 and trims
  // to 150; RFC 6265 asks for at least 50).
  static constexpr std::size_t kPerDomain = 150;
  static constexpr std::size_t kPerDomainTrimmed = 120;
  // All domains together keep at most kInAll; past that the fullest domains
  // give up the cookies they sent or were set longest ago until
  // kInAllTrimmed are left, so that a few cookies of one server are not
  // pushed out by the many of others (the numbers are Chromium's; RFC 6265
  // asks for at least 3000).
  static constexpr std::size_t kInAll = 3300;
  static constexpr std::size_t kInAllTrimmed = 3000;
  // A request's Cookie line (its value) is at most kLineBytes long and holds
  // at most kSentAtMost of the jar's cookies, libcurl's bounds (servers
  // refuse a head line much longer); a domain keeping kPerDomain sends all.
  static constexpr std::size_t kLineBytes = 8190;
  static constexpr std::size_t kSentAtMost = 150;
  // The cookies one answer sets at most (libcurl's bound); its Set-Cookie
  // lines past that are ignored.
  static constexpr std::size_t kSetPerAnswer = 50;

  using Clock = std::chrono::steady_clock;

  // `file` none: the cookies live as long as the run. The file is written at
  // most every `write_interval` while the cookies change.
  CookieStore(std::optional<std::filesystem::path> file, std::chrono::milliseconds write_interval);

  // Takes in the file's cookies, each domain's last used within the bound. A
  // jar that is not a regular file is not read, and said so on standard
  // error; opening it never blocks.
  void load();
  // The value of a Set-Cookie header of an answer to `request_url`: sets,
  // replaces or deletes a cookie; false when the header is refused. Touches
  // no libcurl handle: it runs inside libcurl's header callback.
  bool set(const Url& request_url, std::string_view set_cookie);
  // The value of the one Cookie line of a request to `url` (empty: no line):
  // the jar's cookies for it, then the page's own (its Cookie headers joined
  // by "; "). The page's go whole; the jar's that would take the line past
  // its bound are left out.
  std::string cookie_line(const Url& url, std::string_view page_cookies);
  // Between libcurl's calls: writes the file when a write is due.
  void keep();
  // When keep() has a write to make; none while nothing changed.
  std::optional<Clock::time_point> next_write() const { return write_at_; }
  // Writes the file now if the cookies, or the order they were used in,
  // changed since it was written.
  void write_changes();

 private:
  struct Kept {
    Cookie cookie;
    // Ticks of `clock_`: when the cookie was first set, and last set or sent.
    std::uint64_t created = 0;
    std::uint64_t used = 0;
  };
  using Domain = std::vector<Kept>;

  // Adds the cookie to its domain, in place of one with the same name and path.
  void put(Domain& domain, Cookie cookie);
  // Drops the domain's expired cookies and, if it keeps more than `limit`,
  // all but its `keep` last used.
  void trim(Domain& domain, std::size_t limit, std::size_t keep);
  // Brings all domains within kInAll.
  void trim_all();
  void changed();
  void write();

  const std::optional<std::filesystem::path> file_;
  const std::chrono::milliseconds write_interval_;
  std::map<std::string, Domain, std::less<>> domains_;
  std::size_t count_ = 0;
  std::uint64_t clock_ = 0;
  std::optional<Clock::time_point> write_at_;
  bool unwritten_ = false;     // cookies changed since the file was written
  bool used_ = false;          // cookies were sent since the file was written
  bool write_failed_ = false;  // said on standard error; said again once a write succeeded
};

}  // namespace fw
