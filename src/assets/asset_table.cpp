/*
 * Finds an asset by its key and unpacks it on the spot, so each lookup decodes the stream again
 * and the caller owns the result; also joins the script hashes that apply to a page.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace assets {
namespace {

// One Brotli stream into a fresh buffer that starts at the compressed size
// and grows as needed. A stream that is corrupt, truncated or followed by
// extra bytes gives nothing.
std::optional<std::string> decompress(CompressedBytes compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Growth is by doubling, which needs a start above zero, hence the floor of 64; a 100-byte
  // stream gets room for 100, 200, 400 bytes and so on.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // A resize can move the buffer, so the write position is taken anew on each pass.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      // The whole stream was on offer from the first call, so a wish for more input means it is
      // cut short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const auto* entry = asset_map.find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(entry->value);
}

std::vector<CspHash> AssetTable::csp_hashes_for_page(std::string_view page_key) const {
  std::vector<CspHash> hashes(global_script_hashes.begin(), global_script_hashes.end());
  if (const auto* page = page_script_hashes.find(page_key)) {
    hashes.insert(hashes.end(), page->value.begin(), page->value.end());
  }
  return hashes;
}

}  // namespace assets
