/*
 * Runs content_type over one table of keys, leading bytes and expected types. The rows pin the
 * precedence between the name, the signature in the bytes and the extension, and also the answers
 * when none of them is known.
 */
#include "assets/content_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(ContentType, NameThenSignatureThenExtension) {
  struct Case {
    std::string key;
    // Signatures with zero bytes are written with the s suffix, since a plain literal turned into
    // a string would end at its first zero.
    std::string bytes;
    std::string type;
  };
  // PNG bytes under /logo.svg stay SVG, so that name beats the signature, while /page.txt with a
  // doctype becomes HTML, so the signature beats .txt. A key without an extension gives
  // application/octet-stream, and the dot in /assets.v2/ does not count as one. Extensions match
  // by case: .JS falls to text/html, as .webmanifest does.
  const std::vector<Case> cases{
      {"/a/logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"/logo.svg", "\x89PNG\r\n\x1a\n...."s, "image/svg+xml"},
      {"/i.png", "\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"/i.jpg", "\xFF\xD8\xFF\xE0...."s, "image/jpeg"},
      {"/i.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"/s.wav", "RIFF\x10\0\0\0WAVEfmt "s, "audio/x-wav"},
      {"/s.mp3", "ID3\x04\0\0\0\0"s, "audio/mpeg"},
      {"/s2.mp3", "\xFF\xFB\x90\x44"s, "audio/mpeg"},
      {"/f.woff", "wOFF\0\1\0\0"s, "application/font-woff"},
      {"/f.woff2", "wOF2\0\1\0\0"s, "application/font-woff"},
      {"/page.txt", "<!DOCTYPE html><html>", "text/html"},
      {"/feed.txt", "<?xml version=\"1.0\"?>", "text/xml"},
      {"/app.js", "const a = 1;", "text/javascript"},
      {"/app.mjs", "export {}", "text/javascript"},
      {"/a.css", "body{}", "text/css"},
      {"/a.less", "@a: 1;", "text/css"},
      {"/a.sass", "a", "text/css"},
      {"/a.styl", "a", "text/css"},
      {"/x.json", "{\"a\":1}", "application/json"},
      {"/x.jsonld", "{}", "application/ld+json"},
      {"/x.csv", "a,b", "text/csv"},
      {"/favicon.ico", "not an icon", "image/vnd.microsoft.icon"},
      {"/v.mp4", "no header", "video/mp4"},
      {"/d.rtf", "{\\rtf1", "application/rtf"},
      {"/robots.txt", "User-agent: *", "text/plain"},
      {"/blob.bin", "abc", "application/octet-stream"},
      {"/LICENSE", "MIT", "application/octet-stream"},
      {"/assets.v2/LICENSE", "MIT", "application/octet-stream"},
      {"/site.webmanifest", "{\"name\":\"x\"}", "text/html"},
      {"/upper.JS", "x", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(assets::content_type(c.key, c.bytes), c.type) << c.key;
}

}  // namespace
