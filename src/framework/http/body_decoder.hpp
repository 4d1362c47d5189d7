#pragma once
// The content codings the HTTP client decodes itself (gzip and deflate, as
// its Accept-Encoding says): a body is decoded only as far as a read asks
// for, and a stream that breaks or ends before its end is an error, never a
// shorter body.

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
  // The decoder of a body whose Content-Encoding is `coding` (empty when the
  // answer has none): a coding other than one gzip or deflate passes the
  // body on as it came.
  explicit BodyDecoder(std::string_view coding);
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;
  ~BodyDecoder();

  // Decodes from the front of `in` into `out` until `out` holds `limit`
  // bytes or nothing more comes of `in`; what was used is taken off `in`.
  // The error is the text for a broken stream.
  std::expected<void, std::string> decode(std::string_view& in, std::vector<std::uint8_t>& out, std::size_t limit);
  // Once the whole body has come and been decoded: the error when the
  // stream has not ended. An empty body is empty in any coding.
  std::expected<void, std::string> finish() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;  // none: the body passes as it came
};

}  // namespace fw
