#include "framework/http/cookie_store.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "framework/http/cookie_file.hpp"

namespace fw {
namespace {

// One cookie in place of the other: the same name and path, both for the
// host alone or both for its subdomains too (the domain is the same).
bool same_cookie(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.path == b.path && a.host_only == b.host_only;
}

// What went wrong with the jar, on standard error: the file's path and the
// reason, never a cookie.
void say_of_jar(const std::filesystem::path& file, const std::string& what) {
  std::fprintf(stderr, "the cookie jar %s %s\n", file.c_str(), what.c_str());
}

}  // namespace

CookieStore::CookieStore(std::optional<std::filesystem::path> file, std::chrono::milliseconds write_interval)
    : file_(std::move(file)), write_interval_(write_interval) {}

void CookieStore::load() {
  if (!file_) return;
  auto cookies = read_cookie_file(*file_);
  if (!cookies) {
    say_of_jar(*file_, "is not read: " + cookies.error());
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::erase_if(*cookies, [now](const Cookie& cookie) { return expired(cookie, now) || !keeps_its_prefix(cookie); });
  // The file lists them least recently used first: that order is their use.
  // A domain with more than its bound keeps its last kPerDomainTrimmed, and
  // only those are taken in.
  struct InFile {
    std::size_t all = 0;
    std::size_t seen = 0;
  };
  std::map<std::string, InFile, std::less<>> in_file;
  for (const Cookie& cookie : *cookies) ++in_file[cookie.domain].all;
  for (Cookie& cookie : *cookies) {
    InFile& counted = in_file.find(cookie.domain)->second;
    if (counted.all > kPerDomain && counted.seen++ < counted.all - kPerDomainTrimmed) continue;
    Domain& domain = domains_[cookie.domain];
    put(domain, std::move(cookie));
  }
  trim_all();
}

bool CookieStore::set(const Url& request_url, std::string_view set_cookie) {
  const CookieOrigin origin = cookie_origin(request_url);
  const std::time_t now = std::time(nullptr);
  std::optional<Cookie> cookie = read_set_cookie(set_cookie, origin, now);
  if (!cookie) return false;
  auto found = domains_.find(cookie->domain);
  if (found != domains_.end() && !origin.secure &&
      std::ranges::any_of(found->second, [&](const Kept& kept) { return overlays_secure(kept.cookie, *cookie); })) {
    return false;
  }
  if (expired(*cookie, now)) {
    // It deletes the cookie it would replace.
    if (found == domains_.end()) return true;
    const std::size_t deleted =
        std::erase_if(found->second, [&](const Kept& kept) { return same_cookie(kept.cookie, *cookie); });
    if (deleted == 0) return true;
    count_ -= deleted;
    if (found->second.empty()) domains_.erase(found);
    changed();
    return true;
  }
  if (found == domains_.end()) found = domains_.emplace(cookie->domain, Domain{}).first;
  put(found->second, std::move(*cookie));
  trim(found->second, kPerDomain, kPerDomainTrimmed);
  if (count_ > kInAll) trim_all();
  changed();
  return true;
}

std::string CookieStore::cookie_line(const Url& url, std::string_view page_cookies) {
  const CookieOrigin origin = cookie_origin(url);
  const std::time_t now = std::time(nullptr);
  // The host's own cookies and those of each domain it is in.
  std::vector<Kept*> matching;
  for (std::size_t at = 0; at != std::string::npos;) {
    if (auto found = domains_.find(std::string_view(origin.host).substr(at)); found != domains_.end()) {
      for (Kept& kept : found->second) {
        if (is_sent_to(kept.cookie, origin, now)) matching.push_back(&kept);
      }
    }
    at = origin.ip ? std::string::npos : origin.host.find('.', at);
    if (at != std::string::npos) ++at;
  }
  // RFC 6265 section 5.4: the longer paths first, then the earlier set.
  std::ranges::sort(matching, [](const Kept* a, const Kept* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  // The page's cookies always go; the jar's take the room left. One that
  // does not fit is left out, and a shorter one after it may still go.
  const std::size_t page_room = page_cookies.empty() ? 0 : page_cookies.size() + 2;
  const std::size_t room = page_room < kLineBytes ? kLineBytes - page_room : 0;
  std::string line;
  std::size_t sent = 0;
  const std::uint64_t now_used = clock_ + 1;
  for (Kept* kept : matching) {
    if (sent == kSentAtMost) break;
    const Cookie& cookie = kept->cookie;
    const std::size_t separator = line.empty() ? 0 : 2;
    if (line.size() + separator + cookie.name.size() + 1 + cookie.value.size() > room) continue;
    if (separator != 0) line += "; ";
    ((line += cookie.name) += '=') += cookie.value;
    kept->used = now_used;
    ++sent;
  }
  if (sent > 0) {
    clock_ = now_used;
    used_ = true;
  }
  if (!page_cookies.empty()) {
    if (!line.empty()) line += "; ";
    line += page_cookies;
  }
  return line;
}

void CookieStore::keep() {
  if (write_at_ && *write_at_ <= Clock::now()) write();
}

void CookieStore::write_changes() {
  if (file_ && (unwritten_ || used_)) write();
}

void CookieStore::put(Domain& domain, Cookie cookie) {
  const std::uint64_t now = ++clock_;
  const auto same = std::ranges::find_if(domain, [&](const Kept& kept) { return same_cookie(kept.cookie, cookie); });
  if (same != domain.end()) {
    // A cookie replaced keeps its place among those set before it.
    same->cookie = std::move(cookie);
    same->used = now;
    return;
  }
  domain.push_back(Kept{std::move(cookie), now, now});
  ++count_;
}

void CookieStore::trim(Domain& domain, std::size_t limit, std::size_t keep) {
  const std::time_t now = std::time(nullptr);
  count_ -= std::erase_if(domain, [now](const Kept& kept) { return expired(kept.cookie, now); });
  if (domain.size() <= limit) return;
  // The last used first, and of those used at once the last set.
  std::ranges::sort(
      domain, [](const Kept& a, const Kept& b) { return std::tie(a.used, a.created) > std::tie(b.used, b.created); });
  count_ -= domain.size() - keep;
  domain.erase(domain.begin() + static_cast<std::ptrdiff_t>(keep), domain.end());
}

void CookieStore::trim_all() {
  const std::time_t now = std::time(nullptr);
  for (auto& [name, domain] : domains_) {
    count_ -= std::erase_if(domain, [now](const Kept& kept) { return expired(kept.cookie, now); });
  }
  std::erase_if(domains_, [](const auto& entry) { return entry.second.empty(); });
  if (count_ <= kInAll) return;
  // The most any domain keeps: the domains below it keep all theirs, the
  // others share what is left, the first in name order one more.
  std::vector<std::size_t> sizes;
  for (const auto& [name, domain] : domains_) sizes.push_back(domain.size());
  std::ranges::sort(sizes);
  std::size_t left = kInAllTrimmed;
  std::size_t sharing = sizes.size();
  for (std::size_t size : sizes) {
    if (size * sharing > left) break;
    left -= size;
    --sharing;
  }
  const std::size_t level = left / sharing;
  std::size_t one_more = left % sharing;
  for (auto& [name, domain] : domains_) {
    if (domain.size() <= level) continue;
    const std::size_t keep = level + (one_more > 0 ? 1 : 0);
    if (one_more > 0) --one_more;
    trim(domain, keep, keep);
  }
}

void CookieStore::changed() {
  unwritten_ = true;
  if (file_ && !write_at_) write_at_ = Clock::now() + write_interval_;
}

void CookieStore::write() {
  write_at_.reset();
  // Least recently used first, as the file is read back.
  std::vector<const Kept*> all;
  all.reserve(count_);
  for (const auto& [name, domain] : domains_) {
    for (const Kept& kept : domain) all.push_back(&kept);
  }
  std::ranges::sort(
      all, [](const Kept* a, const Kept* b) { return std::tie(a->used, a->created) < std::tie(b->used, b->created); });
  std::vector<const Cookie*> cookies;
  cookies.reserve(all.size());
  for (const Kept* kept : all) cookies.push_back(&kept->cookie);
  auto written = write_cookie_file(*file_, cookie_file_text(cookies, std::time(nullptr)));
  if (written) {
    unwritten_ = false;
    used_ = false;
    write_failed_ = false;
    return;
  }
  // Said once until a write succeeds again; the cookies stay, and the write
  // is made again after the interval and when the client ends.
  if (!std::exchange(write_failed_, true)) {
    say_of_jar(*file_, "could not be written (" + written.error() + "); it is tried again");
  }
  write_at_ = Clock::now() + write_interval_;
}

}  // namespace fw
