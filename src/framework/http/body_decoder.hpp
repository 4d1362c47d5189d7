#pragma once
// The content codings the HTTP client decodes itself (gzip and deflate, as
// its Accept-Encoding says), one layer after another when the server applied
// several: a body is decoded only as far as a read asks for, and a stream
// that breaks, ends before its end or is followed by anything but zero
// bytes, at any layer, is an error, never a shorter body.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class BodyDecoder {
 public:
  // The decoder of a body whose Content-Encoding lines are `lines`, in the
  // order the head had them (none when the answer has no such line). The
  // lines together are one list of codings, in the order they were applied:
  // each line is split at its commas, blanks around an element and empty
  // elements do not count, and names are compared without case. A list of
  // `gzip`, `x-gzip`, `deflate` and `identity` alone is decoded layer by
  // layer, the coding applied last first; a list with any other coding
  // passes the body on as it came, not decoded at all.
  explicit BodyDecoder(const std::vector<std::string>& lines);
  // The decoder of a body with one Content-Encoding line, `line` (empty:
  // none).
  explicit BodyDecoder(std::string_view line);
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;
  ~BodyDecoder();

  // Decodes from the front of `in` into `out` until `out` holds `limit`
  // bytes or nothing more comes of `in`; what was used is taken off `in`.
  // The work follows the bytes taken and made: `out` grows only by what is
  // made, and the decoder keeps no more than a small buffer a layer ahead.
  // The error is the text for a broken stream.
  std::expected<void, std::string> decode(std::string_view& in, std::vector<std::uint8_t>& out, std::size_t limit);
  // Once the whole body has come and been decoded: the error when a stream
  // has not ended. An empty body is empty in any coding.
  std::expected<void, std::string> finish() const;

 private:
  struct Layer;
  // Makes up to `room` more bytes of the layer `at`'s output, reading what
  // the layer outside it has made (the outermost reads `in`); the count made.
  std::expected<std::size_t, std::string> make(std::size_t at, std::string_view& in, std::size_t room);

  // The codings' layers, the one applied first (whose output is the body)
  // first; none: the body passes as it came.
  std::vector<std::unique_ptr<Layer>> layers_;
  std::string failure_;  // a stream broke: every later call answers this
};

}  // namespace fw
