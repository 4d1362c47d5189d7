#pragma once
// The embedded web application: every file of the bundle, Brotli-compressed,
// in a perfect-hash map from URL path ("/index.html") to its bytes, with the
// content-security hashes of its scripts. The record only refers to constant
// data; copying it copies a few references.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace assets {

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string_view source;  // "'sha256-<base64 of the digest>'"
};

using CompressedBytes = std::span<const unsigned char>;

struct AssetTable {
  PerfectHashMap<CompressedBytes> asset_map;
  std::span<const CspHash> global_script_hashes;  // one per JavaScript file
  PerfectHashMap<std::span<const CspHash>> page_script_hashes;  // inline scripts of each HTML page

  // The decompressed bytes of `key`; none when the key is absent or its value
  // does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;

  // Every entry of the asset map in stored order, value still compressed.
  std::span<const MapEntry<CompressedBytes>> entries() const noexcept { return asset_map.entries; }

  // The bundle's script hashes in stored order, then those of `page_key`'s
  // inline scripts.
  std::vector<CspHash> csp_hashes_for_page(std::string_view page_key) const;
};

}  // namespace assets
