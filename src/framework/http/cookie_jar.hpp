#pragma once
// The HTTP client's cookies: libcurl's cookie store that every transfer
// shares, kept within the bounds browsers keep, and its jar file. Only the
// client's thread uses it. Reading every cookie out of libcurl takes time
// that grows with the square of their number, so it is done only when the
// cookies may be past their bound or the file is to be written: the cookies
// set since the last count say when a domain may be full.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class CookieJar {
 public:
  // A domain keeps at most kPerDomain cookies; one that has more keeps its
  // newest kPerDomainTrimmed. libcurl sends a request no more than the first
  // 150 cookies of a domain it finds, the oldest, so a domain keeping more
  // would never send its newest (Chromium keeps 180 and trims to 150; RFC
  // 6265 asks for at least 50).
  static constexpr std::size_t kPerDomain = 150;
  static constexpr std::size_t kPerDomainTrimmed = 120;
  // All domains together keep at most kInAll; past that the fullest domains
  // give up their oldest until kInAllTrimmed are left, so that a few
  // cookies of one server are not pushed out by the many of others (the
  // numbers are Chromium's; RFC 6265 asks for at least 3000).
  static constexpr std::size_t kInAll = 3300;
  static constexpr std::size_t kInAllTrimmed = 3000;

  using Clock = std::chrono::steady_clock;

  // `file` none: the cookies live as long as the run. The file is written at
  // most every `write_interval` while the cookies change.
  CookieJar(CURLSH* share, std::optional<std::filesystem::path> file, std::chrono::milliseconds write_interval);
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;
  ~CookieJar();

  // Takes in the file's cookies: each domain's newest, within the bound.
  void load();
  // An answer from `host` sets a cookie. Touches no libcurl handle: it runs
  // inside libcurl's header callback.
  void set_by(std::string_view host);
  // Between libcurl's calls: trims the cookies when they may be past their
  // bound, and writes the file when a write is due.
  void keep();
  // When keep() has a write to make; none while nothing changed.
  std::optional<Clock::time_point> next_write() const { return write_at_; }
  // Writes the file now if the cookies changed since it was written.
  void write_changes();

 private:
  // Every cookie libcurl keeps, less those past the bound, which libcurl
  // drops as well; each domain's oldest first.
  std::vector<std::string> bounded();
  // The rooms again, from the cookies each domain keeps.
  void count(const std::map<std::string, std::size_t, std::less<>>& kept);
  void write(const std::vector<std::string>& lines);

  CURL* easy_;  // reads and fills the shared cookies
  const std::optional<std::filesystem::path> file_;
  const std::chrono::milliseconds write_interval_;
  std::optional<Clock::time_point> write_at_;
  // The cookies a domain may still take before it may be past its bound:
  // kPerDomain less those it held at the last count and those set since by
  // its hosts. No entry: it held none.
  std::map<std::string, std::ptrdiff_t, std::less<>> room_;
  std::ptrdiff_t room_in_all_ = kInAll;
  bool full_ = false;  // a room ran out: count again
};

}  // namespace fw
