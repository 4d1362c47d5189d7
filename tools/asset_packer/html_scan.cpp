/*
 * Finds a page's script and style elements with a small tag reader that works on byte offsets. One
 * walker reads each start tag, finds where the element's text ends and hands both to a callback;
 * the two public functions are such callbacks. One copies out script texts byte for byte, the
 * other copies the page and changes only the start tags of style elements. The script texts
 * therefore stay the same, which pack_bundle needs: it hashes them from the original page but
 * stores the edited one.
 */
#include "asset_packer/html_scan.hpp"

#include <cctype>
#include <optional>

#include "assets/content_policy.hpp"

namespace packer {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lower(char c) noexcept { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text is folded, so `word` must be lower case. `at` must not exceed the text's size, or
// the subtraction wraps around.
bool iequals_at(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) noexcept {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    if (iequals_at(text, at, word)) return at;
  }
  return std::string_view::npos;
}

struct Attribute {
  std::string name;  // lower case
  bool has_value = false;
  std::size_t value_begin = 0;  // offsets into the page; for a bare attribute, the end of its name
  std::size_t value_end = 0;
};

struct StartTag {
  std::string name;  // lower case
  std::size_t name_end = 0;
  std::size_t end = 0;  // just past ">"; the page's size when the tag is not closed
  std::vector<Attribute> attributes;

  // The first of several attributes with the same name wins. The pointer is valid only as long as
  // the tag.
  const Attribute* attribute(std::string_view wanted) const {
    for (const Attribute& a : attributes) {
      if (a.name == wanted) return &a;
    }
    return nullptr;
  }
};

// Reads the start tag whose "<" is at `at`; none when no tag name follows.
std::optional<StartTag> read_start_tag(std::string_view html, std::size_t at) {
  std::size_t i = at + 1;
  if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) return std::nullopt;
  StartTag tag;
  while (i < html.size() && !is_blank(html[i]) && html[i] != '>' && html[i] != '/') tag.name += lower(html[i++]);
  tag.name_end = i;
  while (i < html.size() && html[i] != '>') {
    if (is_blank(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    Attribute a;
    // A stray "=" leaves the name empty but is consumed below, so each round moves forward and the
    // loop ends.
    while (i < html.size() && !is_blank(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') {
      a.name += lower(html[i++]);
    }
    // Kept before blanks are skipped, so that a value added to a bare attribute follows its name
    // directly.
    std::size_t name_end = i;
    while (i < html.size() && is_blank(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      a.has_value = true;
      ++i;
      while (i < html.size() && is_blank(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i++];
        a.value_begin = i;
        while (i < html.size() && html[i] != quote) ++i;
        a.value_end = i;
        if (i < html.size()) ++i;
      } else {
        // A slash belongs to an unquoted value: src=/a.js gives "/a.js".
        a.value_begin = i;
        while (i < html.size() && !is_blank(html[i]) && html[i] != '>') ++i;
        a.value_end = i;
      }
    } else {
      a.value_begin = a.value_end = name_end;
    }
    tag.attributes.push_back(std::move(a));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

// Walks the page's script and style elements in order. `on_element` gets the
// start tag and the offset where the element's text ends.
template <class OnElement>
void for_each_raw_text_element(std::string_view html, OnElement on_element) {
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", at + 4);
      if (close == std::string_view::npos) return;
      at = close + 3;
      continue;
    }
    std::optional<StartTag> tag = read_start_tag(html, at);
    if (!tag) {
      ++at;
      continue;
    }
    if (tag->name != "script" && tag->name != "style") {
      at = tag->end;
      continue;
    }
    // The search starts after the start tag, so a "<" inside script or style text is never read as
    // a tag.
    std::size_t text_end = ifind(html, "</" + tag->name, tag->end);
    if (text_end == std::string_view::npos) text_end = html.size();
    on_element(*tag, text_end);
    // This stops at the end tag's "<", where no tag name follows, so the walk steps over it.
    at = text_end;
  }
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  for_each_raw_text_element(html, [&](const StartTag& tag, std::size_t text_end) {
    if (tag.name == "script" && tag.attribute("src") == nullptr) {
      scripts.emplace_back(html.substr(tag.end, text_end - tag.end));
    }
  });
  return scripts;
}

std::string with_style_nonces(std::string_view html) {
  const std::string placeholder(assets::kStyleNoncePlaceholder);
  std::string out;
  // Everything before this offset is already in `out` or replaced; elements come in page order, so
  // it only grows.
  std::size_t copied = 0;
  for_each_raw_text_element(html, [&](const StartTag& tag, std::size_t) {
    if (tag.name != "style") return;
    const Attribute* nonce = tag.attribute("nonce");
    // With P as placeholder, <style> becomes <style nonce="P">, a bare nonce gains ="P", and
    // nonce="x" keeps its quotes and becomes nonce="P".
    std::size_t from = nonce ? nonce->value_begin : tag.name_end;
    out.append(html.substr(copied, from - copied));
    if (nonce && nonce->has_value) {
      out += placeholder;
      copied = nonce->value_end;
    } else {
      out += (nonce ? "=\"" : " nonce=\"") + placeholder + "\"";
      copied = from;
    }
  });
  out.append(html.substr(copied));
  return out;
}

}  // namespace packer
