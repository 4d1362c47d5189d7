/*
 * Builds a page's policy text while rewriting the page itself. The configured policy is parsed
 * into directives, then the script and the style placeholders are handled in turn: each is
 * replaced in the page by a new number, and the same number goes into the matching directive. The
 * hashes of that kind follow, and the list is written back as one line. Page and policy belong
 * together after that, since a nonce works only when both hold the same digits.
 */
#include "assets/content_policy.hpp"

#include <algorithm>
#include <vector>

namespace assets {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

constexpr std::string_view kBlanks = " \t\n\f\r";

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  // Runs of blanks count as one separator, and leading or trailing blanks give no empty words.
  for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  // Stepping past the end of the text stops the loop: for "a;" the passes start at 0 and 2, and
  // the next start, 3, is beyond the size. The empty piece after the last ";" yields no words and
  // is dropped.
  for (std::size_t at = 0; at <= policy.size();) {
    std::size_t end = std::min(policy.find(';', at), policy.size());
    std::vector<std::string> words = split_blanks(policy.substr(at, end - at));
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    at = end + 1;
  }
  return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += ' ';
    out += d.name;
    for (const std::string& source : d.sources) {
      out += ' ';
      out += source;
    }
    out += ';';
  }
  return out;
}

// Replaces each occurrence of `placeholder` with its own nonce; answers the
// nonces in page order.
std::expected<std::vector<std::uint64_t>, std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                                                   const NonceSource& nonces) {
  std::vector<std::uint64_t> made;
  for (std::size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    std::optional<std::uint64_t> nonce = nonces();
    if (!nonce) return std::unexpected(std::string(kRandomFailure));
    std::string text = std::to_string(*nonce);
    page.replace(at, placeholder.size(), text);
    // The search goes on behind the inserted digits, so the new text is not scanned again.
    at += text.size();
    made.push_back(*nonce);
  }
  return made;
}

// Picks the first directive of that name, the one browsers honour among duplicates, or appends an
// empty one. The reference points into the vector and may dangle after the next append, so
// page_policy asks for it anew for each kind.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
  auto found = std::ranges::find(directives, name, &Directive::name);
  if (found != directives.end()) return *found;
  return directives.emplace_back(Directive{std::string(name), {}});
}

}  // namespace

std::expected<std::string, std::string> page_policy(std::string_view policy, std::string& page,
                                                    std::span<const CspHash> hashes, const NonceSource& nonces) {
  struct Extended {
    std::string_view directive;
    std::string_view placeholder;
    CspHashKind kind;
  };
  static constexpr Extended kExtended[] = {
      {"script-src", kScriptNoncePlaceholder, CspHashKind::Script},
      {"style-src", kStyleNoncePlaceholder, CspHashKind::Style},
  };

  std::vector<Directive> directives = parse_policy(policy);
  for (const Extended& e : kExtended) {
    auto made = fill_nonces(page, e.placeholder, nonces);
    if (!made) return std::unexpected(made.error());
    bool has_hash = std::ranges::any_of(hashes, [&](const CspHash& h) { return h.kind == e.kind; });
    // With neither nonces nor hashes of this kind the directive stays exactly as configured, and
    // none is created.
    if (made->empty() && !has_hash) continue;

    Directive& d = directive_named(directives, e.directive);
    // A newly added script-src or style-src takes the place of the default-src fallback, so
    // without 'self' the page's own files would no longer load unless a hash or nonce covered
    // them.
    if (std::ranges::find(d.sources, "'self'") == d.sources.end()) d.sources.emplace_back("'self'");
    for (std::uint64_t nonce : *made) d.sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    // Hash sources already carry their single quotes, unlike the nonces, which are quoted above.
    for (const CspHash& h : hashes) {
      if (h.kind == e.kind) d.sources.emplace_back(h.source);
    }
  }
  return write_policy(directives);
}

}  // namespace assets
