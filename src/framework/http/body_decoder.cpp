#include "framework/http/body_decoder.hpp"

#include <zlib.h>

#include <algorithm>

#include "framework/http/header_text.hpp"

namespace fw {
namespace {

// As the client has always said it of a stream it could not decode.
constexpr std::string_view kInvalid = "Invalid compressed data";

}  // namespace

struct BodyDecoder::Stream {
  enum class Format { Gzip, Deflate };
  explicit Stream(Format format) : format(format) {}
  ~Stream() {
    if (started) inflateEnd(&z);
  }
  Format format;
  z_stream z{};
  bool started = false;
  bool seen = false;   // a byte of the body has come
  bool ended = false;  // the stream's end has been decoded
};

BodyDecoder::BodyDecoder(std::string_view coding) {
  coding = http_text::trimmed(coding);
  if (http_text::equal_ignoring_case(coding, "gzip") || http_text::equal_ignoring_case(coding, "x-gzip")) {
    stream_ = std::make_unique<Stream>(Stream::Format::Gzip);
  } else if (http_text::equal_ignoring_case(coding, "deflate")) {
    stream_ = std::make_unique<Stream>(Stream::Format::Deflate);
  }
}

BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

std::expected<void, std::string> BodyDecoder::decode(std::string_view& in, std::vector<std::uint8_t>& out,
                                                     std::size_t limit) {
  if (!stream_) {
    const std::size_t count = std::min(in.size(), limit - std::min(limit, out.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    out.insert(out.end(), bytes, bytes + count);
    in.remove_prefix(count);
    return {};
  }
  Stream& s = *stream_;
  if (!in.empty()) s.seen = true;
  if (s.ended) {
    // What follows the stream's end is not part of the body.
    in = {};
    return {};
  }
  if (!s.started) {
    int bits = 15 + 16;
    if (s.format == Stream::Format::Deflate) {
      // "deflate" is meant as the zlib format, but some servers send raw
      // deflate: the first two bytes tell which, as browsers read it.
      if (in.size() < 2) return {};
      const auto cmf = static_cast<unsigned char>(in[0]);
      const auto flg = static_cast<unsigned char>(in[1]);
      const bool zlib_format = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
      bits = zlib_format ? 15 : -15;
    }
    if (inflateInit2(&s.z, bits) != Z_OK) return std::unexpected(std::string(kInvalid));
    s.started = true;
  }
  while (out.size() < limit) {
    const std::size_t at = out.size();
    const std::size_t room = std::min<std::size_t>(limit - at, 1u << 20);
    out.resize(at + room);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    const auto given = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
    s.z.avail_in = given;
    s.z.next_out = out.data() + at;
    s.z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t used = given - s.z.avail_in;
    in.remove_prefix(used);
    const std::size_t made = room - s.z.avail_out;
    out.resize(at + made);
    if (result == Z_STREAM_END) {
      s.ended = true;
      in = {};
      return {};
    }
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR) {
      return std::unexpected(std::string(kInvalid));
    }
    if (used == 0 && made == 0) return {};
  }
  return {};
}

std::expected<void, std::string> BodyDecoder::finish() const {
  if (!stream_ || !stream_->seen || stream_->ended) return {};
  return std::unexpected("the compressed body ends early");
}

}  // namespace fw
