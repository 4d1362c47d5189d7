#include "framework/http/body_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "framework/http/header_text.hpp"

namespace fw {
namespace {

// As the client has always said it of a stream it could not decode.
constexpr std::string_view kInvalid = "Invalid compressed data";
constexpr std::string_view kEndsEarly = "the compressed body ends early";

// What a layer makes in one go and holds for the layer inside it: the work
// of a piece of the body follows the bytes it brings, whatever the read asks.
constexpr std::size_t kBuffer = 32 * 1024;

// More layers than this and the body is handed on as it came: libcurl, which
// decodes for other programs, refuses more than five too. Each layer holds a
// buffer and zlib's state.
constexpr std::size_t kMaxLayers = 5;

}  // namespace

struct BodyDecoder::Layer {
  enum class Format { Gzip, Deflate };
  enum class State {
    Inside,   // in a stream (a gzip member), or before the first
    Ended,    // after a stream's end: for gzip, another member may follow
    Padding,  // zero bytes after a stream's end, to the end of the body
  };
  explicit Layer(Format format) : format(format) {}
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  ~Layer() {
    if (started) inflateEnd(&z);
  }
  std::string_view held() const { return {reinterpret_cast<const char*>(buffer.get()) + begin, end - begin}; }

  const Format format;
  z_stream z{};  // zlib keeps its address: a layer never moves
  bool started = false;
  bool seen = false;  // a byte has come to the layer
  State state = State::Inside;
  // What the layer has made and the layer inside it (or the read) has not
  // taken yet: [begin, end) of kBuffer bytes, there from the first byte.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t begin = 0;
  std::size_t end = 0;
};

BodyDecoder::BodyDecoder(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      const std::string_view coding = http_text::trimmed(std::string_view(line).substr(at, comma - at));
      at = comma + 1;
      if (coding.empty() || http_text::equal_ignoring_case(coding, "identity")) continue;
      if (http_text::equal_ignoring_case(coding, "gzip") || http_text::equal_ignoring_case(coding, "x-gzip")) {
        layers_.push_back(std::make_unique<Layer>(Layer::Format::Gzip));
      } else if (http_text::equal_ignoring_case(coding, "deflate")) {
        layers_.push_back(std::make_unique<Layer>(Layer::Format::Deflate));
      } else {
        // A coding the client does not decode: none of the body is decoded.
        layers_.clear();
        return;
      }
    }
  }
  if (layers_.size() > kMaxLayers) layers_.clear();
}

BodyDecoder::BodyDecoder(std::string_view line) : BodyDecoder(std::vector<std::string>{std::string(line)}) {}

BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;
BodyDecoder::~BodyDecoder() = default;

std::expected<void, std::string> BodyDecoder::decode(std::string_view& in, std::vector<std::uint8_t>& out,
                                                     std::size_t limit) {
  if (!failure_.empty()) return std::unexpected(failure_);
  if (layers_.empty()) {
    const std::size_t count = std::min(in.size(), limit - std::min(limit, out.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    out.insert(out.end(), bytes, bytes + count);
    in.remove_prefix(count);
    return {};
  }
  // The layer applied first makes the body; what it makes goes to `out`.
  Layer& body = *layers_.front();
  while (out.size() < limit) {
    if (body.begin < body.end) {
      const std::size_t count = std::min(body.end - body.begin, limit - out.size());
      const std::uint8_t* from = body.buffer.get() + body.begin;
      out.insert(out.end(), from, from + count);
      body.begin += count;
      continue;
    }
    auto made = make(0, in, limit - out.size());
    if (!made) return std::unexpected(made.error());
    if (*made == 0) break;
  }
  return {};
}

std::expected<std::size_t, std::string> BodyDecoder::make(std::size_t at, std::string_view& in, std::size_t room) {
  Layer& layer = *layers_[at];
  const bool outermost = at + 1 == layers_.size();
  const auto fail = [this](std::string_view error) {
    failure_ = error;
    return std::unexpected(failure_);
  };
  if (!layer.buffer) layer.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
  if (layer.begin > 0) {
    std::memmove(layer.buffer.get(), layer.buffer.get() + layer.begin, layer.end - layer.begin);
    layer.end -= layer.begin;
    layer.begin = 0;
  }
  room = std::min(room, kBuffer - layer.end);
  std::size_t made_here = 0;
  while (room > 0) {
    // What the layer reads: the body as it came, or what the layer outside
    // it has made.
    const std::string_view source = outermost ? in : layers_[at + 1]->held();
    if (!source.empty()) layer.seen = true;
    std::size_t used = 0;
    std::size_t made = 0;
    if (layer.state == Layer::State::Padding || (layer.state == Layer::State::Ended && !source.empty() &&
                                                 (layer.format == Layer::Format::Deflate || source.front() == '\0'))) {
      // Zero bytes after a gzip member, as gzip -d reads them, or after a
      // deflate stream: padding, when only zeros follow to the end of the
      // body. Anything else is refused: dropping it would hand on part of a
      // body as the whole.
      if (source.find_first_not_of('\0') != std::string_view::npos) return fail(kInvalid);
      layer.state = Layer::State::Padding;
      used = source.size();
    } else if (layer.state == Layer::State::Ended) {
      if (!source.empty()) {
        // More after a gzip member: the next member, which inflate checks
        // from its head on (what is no gzip member fails that check).
        inflateReset(&layer.z);
        layer.state = Layer::State::Inside;
        continue;
      }
    } else {
      if (!layer.started && !source.empty()) {
        int bits = 15 + 16;
        if (layer.format == Layer::Format::Deflate) {
          // "deflate" is meant as the zlib format, but some servers send raw
          // deflate: the first two bytes tell which, as browsers read it.
          if (source.size() >= 2) {
            const auto cmf = static_cast<unsigned char>(source[0]);
            const auto flg = static_cast<unsigned char>(source[1]);
            const bool zlib_format = (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
            bits = zlib_format ? 15 : -15;
          } else {
            bits = 0;  // not yet told
          }
        }
        if (bits != 0) {
          if (inflateInit2(&layer.z, bits) != Z_OK) return fail(kInvalid);
          layer.started = true;
        }
      }
      if (layer.started) {
        layer.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
        const auto given = static_cast<uInt>(std::min<std::size_t>(source.size(), 1u << 30));
        layer.z.avail_in = given;
        layer.z.next_out = layer.buffer.get() + layer.end;
        layer.z.avail_out = static_cast<uInt>(room);
        const int result = inflate(&layer.z, Z_NO_FLUSH);
        used = given - layer.z.avail_in;
        made = room - layer.z.avail_out;
        if (result == Z_STREAM_END) {
          layer.state = Layer::State::Ended;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
          return fail(kInvalid);
        }
      }
    }
    if (outermost) {
      in.remove_prefix(used);
    } else {
      layers_[at + 1]->begin += used;
    }
    layer.end += made;
    room -= made;
    made_here += made;
    if (used > 0 || made > 0) continue;
    // Nothing more comes of what the layer has: more from outside it.
    if (outermost) break;
    auto more = make(at + 1, in, kBuffer);
    if (!more) return more;
    if (*more == 0) break;
  }
  return made_here;
}

std::expected<void, std::string> BodyDecoder::finish() const {
  if (!failure_.empty()) return std::unexpected(failure_);
  for (const auto& layer : layers_) {
    if (layer->seen && layer->state == Layer::State::Inside) return std::unexpected(std::string(kEndsEarly));
  }
  return {};
}

}  // namespace fw
