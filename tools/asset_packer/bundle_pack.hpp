#pragma once
// Turns the files of the web bundle into the asset table: compressed values,
// script hashes, style nonce placeholders and the two perfect-hash maps, the
// same output for the same input.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace packer {

struct BundleFile {
  std::string key;  // "/" and the path below the bundle folder
  std::string bytes;
};

// Every regular file below `folder`, in byte order of their keys.
std::expected<std::vector<BundleFile>, std::string> read_bundle(const std::filesystem::path& folder);

// "'sha256-<base64>'" of the bytes.
std::string script_hash(std::string_view bytes);

// One Brotli stream of the bytes.
std::string compress(std::string_view bytes);

// Where every key of a perfect-hash map lands: `order[i]` is the input index
// of the key stored at entry i.
struct Placement {
  std::uint64_t map_key = 0;
  std::vector<assets::Displacement> displacements;
  std::vector<std::size_t> order;
};

// Five keys a bucket on average; tries map keys drawn from a fixed sequence
// until every key gets its own entry. Keys must be distinct.
Placement place_keys(const std::vector<std::string>& keys);

struct PackedBundle {
  struct Asset {
    std::string key;
    std::string compressed;
  };
  struct Page {
    std::string key;
    std::vector<std::string> script_hashes;
  };
  std::vector<Asset> assets;  // stored order
  std::vector<assets::Displacement> asset_displacements;
  std::uint64_t asset_map_key = 0;
  std::vector<std::string> global_script_hashes;
  std::vector<Page> pages;  // stored order
  std::vector<assets::Displacement> page_displacements;
  std::uint64_t page_map_key = 0;
};

PackedBundle pack_bundle(const std::vector<BundleFile>& files);

// C++ source that defines `assets::AssetTable assets::web_bundle()` over
// constant data.
std::string bundle_source(const PackedBundle& bundle);

// An asset table over a packed bundle held in memory.
class TableImage {
 public:
  explicit TableImage(PackedBundle bundle);
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  const assets::AssetTable& table() const noexcept { return table_; }
  const PackedBundle& bundle() const noexcept { return bundle_; }

 private:
  PackedBundle bundle_;
  std::vector<assets::MapEntry<assets::CompressedBytes>> asset_entries_;
  std::vector<assets::CspHash> global_hashes_;
  std::vector<std::vector<assets::CspHash>> page_hashes_;
  std::vector<assets::MapEntry<std::span<const assets::CspHash>>> page_entries_;
  assets::AssetTable table_;
};

}  // namespace packer
