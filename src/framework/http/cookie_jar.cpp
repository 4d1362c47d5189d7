#include "framework/http/cookie_jar.hpp"

#include <algorithm>
#include <ctime>

#include "framework/http/cookie_file.hpp"

namespace fw {
namespace {

struct Trim {
  std::vector<bool> dropped;                             // by line
  std::map<std::string, std::size_t, std::less<>> kept;  // by domain
};

// Which of `lines` (each domain's oldest first) go to bring them within the
// bound, and what each domain keeps: its newest.
Trim trim_to_bound(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::size_t>, std::less<>> domains;
  for (std::size_t i = 0; i < lines.size(); ++i) domains[cookie_domain(lines[i])].push_back(i);
  Trim trim{std::vector<bool>(lines.size(), false), {}};
  std::size_t total = 0;
  for (const auto& [domain, at] : domains) {
    const std::size_t keep = at.size() > CookieJar::kPerDomain ? CookieJar::kPerDomainTrimmed : at.size();
    trim.kept.emplace(domain, keep);
    total += keep;
  }
  if (total > CookieJar::kInAll) {
    // The most any domain keeps: the domains below it keep all theirs, the
    // others share what is left, the first in name order one more.
    std::vector<std::size_t> sizes;
    for (const auto& [domain, keep] : trim.kept) sizes.push_back(keep);
    std::ranges::sort(sizes);
    std::size_t left = CookieJar::kInAllTrimmed;
    std::size_t sharing = sizes.size();
    for (std::size_t size : sizes) {
      if (size * sharing > left) break;
      left -= size;
      --sharing;
    }
    const std::size_t level = left / sharing;
    std::size_t one_more = left % sharing;
    for (auto& [domain, keep] : trim.kept) {
      if (keep <= level) continue;
      keep = level + (one_more > 0 ? 1 : 0);
      if (one_more > 0) --one_more;
    }
  }
  for (const auto& [domain, at] : domains) {
    const std::size_t keep = trim.kept[domain];
    for (std::size_t i = 0; i + keep < at.size(); ++i) trim.dropped[at[i]] = true;
  }
  return trim;
}

bool expired(std::string_view line, std::time_t now) {
  const long long expires = cookie_expiry(line);
  return expires != 0 && expires <= now;
}

}  // namespace

CookieJar::CookieJar(CURLSH* share, std::optional<std::filesystem::path> file, std::chrono::milliseconds write_interval)
    : easy_(curl_easy_init()), file_(std::move(file)), write_interval_(write_interval) {
  curl_easy_setopt(easy_, CURLOPT_SHARE, share);
}

CookieJar::~CookieJar() { curl_easy_cleanup(easy_); }

void CookieJar::load() {
  if (!file_) return;
  // A jar written before it was kept to its owner is made so now, changed or not.
  std::error_code ignored;
  std::filesystem::permissions(*file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ignored);
  std::vector<std::string> lines = read_cookie_file(*file_);
  std::erase_if(lines, [now = std::time(nullptr)](const std::string& line) { return expired(line, now); });
  const Trim trim = trim_to_bound(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!trim.dropped[i]) curl_easy_setopt(easy_, CURLOPT_COOKIELIST, lines[i].c_str());
  }
  count(trim.kept);
}

void CookieJar::set_by(std::string_view host) {
  // libcurl keeps an IPv6 host without its brackets.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // The cookie is for the host or for a domain the host is in.
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::string_view domain = host.substr(at);
    auto room = room_.find(domain);
    if (room == room_.end()) room = room_.emplace(std::string(domain), static_cast<std::ptrdiff_t>(kPerDomain)).first;
    if (--room->second < 0) full_ = true;
    at = host.find('.', at);
    if (at != std::string_view::npos) ++at;
  }
  if (--room_in_all_ < 0) full_ = true;
  if (file_ && !write_at_) write_at_ = Clock::now() + write_interval_;
}

void CookieJar::keep() {
  const bool write_due = write_at_ && *write_at_ <= Clock::now();
  if (!full_ && !write_due) return;
  const std::vector<std::string> lines = bounded();
  if (write_due) write(lines);
}

void CookieJar::write_changes() {
  if (write_at_) write(bounded());
}

std::vector<std::string> CookieJar::bounded() {
  curl_slist* list = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_COOKIELIST, &list);
  std::vector<std::string> lines;
  const std::time_t now = std::time(nullptr);
  for (curl_slist* at = list; at != nullptr; at = at->next) {
    // A cookie dropped earlier stays, expired, until libcurl next sweeps.
    if (!expired(at->data, now)) lines.emplace_back(at->data);
  }
  curl_slist_free_all(list);
  const Trim trim = trim_to_bound(lines);
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim.dropped[i]) {
      curl_easy_setopt(easy_, CURLOPT_COOKIELIST, expired_cookie_line(lines[i]).c_str());
    } else {
      kept.push_back(std::move(lines[i]));
    }
  }
  count(trim.kept);
  return kept;
}

void CookieJar::count(const std::map<std::string, std::size_t, std::less<>>& kept) {
  room_.clear();
  room_in_all_ = kInAll;
  for (const auto& [domain, keep] : kept) {
    room_.emplace(domain, static_cast<std::ptrdiff_t>(kPerDomain - keep));
    room_in_all_ -= static_cast<std::ptrdiff_t>(keep);
  }
  full_ = false;
}

void CookieJar::write(const std::vector<std::string>& lines) {
  write_at_.reset();
  write_cookie_file(*file_, cookie_file_text(lines, std::time(nullptr)));
}

}  // namespace fw
