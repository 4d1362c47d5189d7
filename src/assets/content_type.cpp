/*
 * Chooses a content type from constant tables, without allocating. A name ending in ".svg" decides
 * at once; otherwise the signatures are tried in a fixed order, and the extension counts only when
 * none of them matches. The results point at string literals, so they outlive the key and bytes
 * passed in. Pages whose key ends in ".html" get their type in serve_request and do not come
 * through here.
 */
#include "assets/content_type.hpp"

#include <array>
#include <cctype>

namespace assets {
namespace {

// The size test must come first: substr throws for an offset beyond the end, which would end the
// program inside a noexcept function.
bool at(std::string_view bytes, std::size_t offset, std::string_view magic) noexcept {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Text that starts (after white space) with one of the tags that mark an HTML
// document, followed by a blank or ">".
bool looks_like_html(std::string_view bytes) noexcept {
  auto start = bytes.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return false;
  std::string_view text = bytes.substr(start);
  static constexpr std::array<std::string_view, 17> kTags{
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kTags) {
    // The character after the tag keeps short tags from matching longer words: "<b" does not
    // accept "<base>", because an "a" follows. Text that ends right after the tag does not count
    // either.
    if (iequals_prefix(text, tag) && text.size() > tag.size() &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

// Accepts a leading ID3 tag or, for files without one, the first two bytes of an audio frame.
bool looks_like_mp3(std::string_view b) noexcept {
  if (at(b, 0, "ID3")) return true;
  if (b.size() < 2 || static_cast<unsigned char>(b[0]) != 0xFF) return false;
  auto second = static_cast<unsigned char>(b[1]);
  return second == 0xFB || second == 0xF3 || second == 0xF2;
}

// These files open with a four-byte box size, so "ftyp" stands at offset 4 and the brand at offset
// 8.
bool iso_media(std::string_view b, std::string_view brand) noexcept { return at(b, 4, "ftyp") && at(b, 8, brand); }

// The first match wins, so narrower signatures must stay ahead of wider ones.
std::string_view by_signature(std::string_view b) noexcept {
  using namespace std::string_view_literals;
  if (at(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (at(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
  // RIFF is a shared container; the four bytes after its size field, at offset 8, tell the formats
  // apart.
  if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
  if (at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "audio/x-wav";
  if (at(b, 0, "RIFF") && at(b, 8, "AVI ")) return "video/x-msvideo";
  if (at(b, 0, "BM")) return "image/bmp";
  // The sv suffix keeps zero bytes inside a signature. As a plain C string, one that starts with a
  // zero byte would be empty and match any content.
  if (at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv)) return "image/tiff";
  if (at(b, 0, "\0\0\1\0"sv)) return "image/x-icon";
  if (iso_media(b, "avif")) return "image/avif";
  if (iso_media(b, "heic")) return "image/heif";
  if (iso_media(b, "M4A ")) return "audio/m4a";
  if (iso_media(b, "qt  ")) return "video/quicktime";
  // Takes the brands not named above; placed earlier, it would swallow AVIF, HEIC, M4A and
  // QuickTime.
  if (at(b, 4, "ftyp")) return "video/mp4";
  if (at(b, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (at(b, 0, "OggS")) return "audio/ogg";
  if (at(b, 0, "fLaC")) return "audio/x-flac";
  if (looks_like_mp3(b)) return "audio/mpeg";
  if (at(b, 0, "wOFF") || at(b, 0, "wOF2")) return "application/font-woff";
  if (at(b, 0, "\0\1\0\0\0"sv)) return "application/font-sfnt";
  if (at(b, 0, "OTTO")) return "application/font-sfnt";
  if (at(b, 0, "%PDF")) return "application/pdf";
  if (at(b, 0, "PK\3\4"sv)) return "application/zip";
  if (at(b, 0, "\x1F\x8B"sv)) return "application/gzip";
  if (at(b, 0, "\0asm"sv)) return "application/wasm";
  if (at(b, 0, "<?xml")) return "text/xml";
  if (looks_like_html(b)) return "text/html";
  return {};
}

std::string_view by_extension(std::string_view key) noexcept {
  // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole key is the name. Cutting
  // the folders off first keeps a dot in "/v1.2/data" from passing for an extension.
  std::string_view name = key.substr(key.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view extension = name.substr(dot + 1);

  struct Known {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Known, 15> kKnown{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  }};
  // The comparison is exact, so "JS" is not "js". An extension not listed ends as text/html,
  // whereas a name with no dot has already been given application/octet-stream.
  for (const Known& k : kKnown) {
    if (k.extension == extension) return k.type;
  }
  return "text/html";
}

}  // namespace

std::string_view content_type(std::string_view key, std::string_view bytes) noexcept {
  // Must precede the signatures, as an SVG that opens with "<?xml" would otherwise be served as
  // text/xml.
  if (key.ends_with(".svg")) return "image/svg+xml";
  if (std::string_view by_bytes = by_signature(bytes); !by_bytes.empty()) return by_bytes;
  return by_extension(key);
}

}  // namespace assets
