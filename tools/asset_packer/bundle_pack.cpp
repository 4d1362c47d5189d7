#include "asset_packer/bundle_pack.hpp"

#include <brotli/encode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "asset_packer/html_scan.hpp"
#include "support/base64.hpp"

namespace packer {
namespace {

constexpr std::size_t kKeysPerBucket = 5;
constexpr std::uint64_t kMapKeySeed = 0x6f726c656e746121ULL;  // fixed: the build is reproducible

std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
  return std::ranges::any_of(suffixes, [&](std::string_view s) { return key.ends_with(s); });
}

// Displacement search for one map key; false when some bucket finds no pair.
bool try_place(const std::vector<assets::KeyHash>& hashes, std::uint32_t bucket_count, Placement& out) {
  const auto n = static_cast<std::uint32_t>(hashes.size());
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < hashes.size(); ++i) buckets[assets::bucket_of(hashes[i], bucket_count)].push_back(i);
  std::vector<std::uint32_t> by_size(bucket_count);
  std::iota(by_size.begin(), by_size.end(), 0U);
  std::ranges::stable_sort(by_size, [&](std::uint32_t a, std::uint32_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slots(n, kFree);
  out.displacements.assign(bucket_count, {});
  std::vector<std::uint32_t> tried;
  for (std::uint32_t bucket : by_size) {
    const auto& members = buckets[bucket];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        assets::Displacement d{d1, d2};
        tried.clear();
        for (std::size_t member : members) {
          std::uint32_t slot = assets::slot_of(hashes[member], d, n);
          if (slots[slot] != kFree || std::ranges::find(tried, slot) != tried.end()) break;
          tried.push_back(slot);
        }
        if (tried.size() != members.size()) continue;
        for (std::size_t k = 0; k < members.size(); ++k) slots[tried[k]] = members[k];
        out.displacements[bucket] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  out.order = std::move(slots);
  return true;
}

std::string byte_list(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += (i % 24 == 23) ? ",\n" : ",";
  }
  return out;
}

// A C++ string literal of text that holds no control characters.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      out += "\"\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string displacements_source(std::string_view name, const std::vector<assets::Displacement>& pairs) {
  if (pairs.empty()) return "constexpr std::span<const Displacement> " + std::string(name) + ";\n";
  std::string out = "constexpr Displacement " + std::string(name) + "[] = {\n";
  for (const auto& d : pairs) out += "    {" + std::to_string(d.d1) + "U, " + std::to_string(d.d2) + "U},\n";
  return out + "};\n";
}

std::string hashes_source(std::string_view name, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return "constexpr std::span<const CspHash> " + std::string(name) + ";\n";
  std::string out = "constexpr CspHash " + std::string(name) + "[] = {\n";
  for (const auto& h : hashes) out += "    {CspHashKind::Script, " + literal(h) + "},\n";
  return out + "};\n";
}

}  // namespace

std::expected<std::vector<BundleFile>, std::string> read_bundle(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<BundleFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::unexpected("cannot read " + it->path().string());
    files.push_back(BundleFile{"/" + it->path().lexically_relative(folder).generic_string(), std::move(bytes)});
  }
  if (error) return std::unexpected("cannot walk " + folder.string() + ": " + error.message());
  std::ranges::sort(files, {}, &BundleFile::key);
  return files;
}

std::string script_hash(std::string_view bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + support::base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

std::string compress(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size == 0 ? bytes.size() + 1024 : size, '\0');
  size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

Placement place_keys(const std::vector<std::string>& keys) {
  Placement out;
  if (keys.empty()) return out;
  auto bucket_count = static_cast<std::uint32_t>((keys.size() + kKeysPerBucket - 1) / kKeysPerBucket);
  std::uint64_t state = kMapKeySeed;
  std::vector<assets::KeyHash> hashes(keys.size());
  for (;;) {
    out.map_key = splitmix64(state);
    for (std::size_t i = 0; i < keys.size(); ++i) hashes[i] = assets::hash_key(out.map_key, keys[i]);
    if (try_place(hashes, bucket_count, out)) return out;
  }
}

PackedBundle pack_bundle(const std::vector<BundleFile>& files) {
  PackedBundle bundle;
  std::vector<BundleFile> stored;
  std::vector<PackedBundle::Page> pages;
  for (const BundleFile& file : files) {
    if (ends_with_any(file.key, {".js", ".mjs"})) bundle.global_script_hashes.push_back(script_hash(file.bytes));
    if (file.key.ends_with(".html")) {
      PackedBundle::Page page{file.key, {}};
      for (const std::string& script : inline_scripts(file.bytes)) page.script_hashes.push_back(script_hash(script));
      pages.push_back(std::move(page));
      stored.push_back(BundleFile{file.key, with_style_nonces(file.bytes)});
    } else {
      stored.push_back(file);
    }
  }

  std::vector<std::string> keys;
  for (const BundleFile& file : stored) keys.push_back(file.key);
  Placement assets_placed = place_keys(keys);
  bundle.asset_map_key = assets_placed.map_key;
  bundle.asset_displacements = std::move(assets_placed.displacements);
  for (std::size_t i : assets_placed.order) bundle.assets.push_back({stored[i].key, compress(stored[i].bytes)});

  keys.clear();
  for (const auto& page : pages) keys.push_back(page.key);
  Placement pages_placed = place_keys(keys);
  bundle.page_map_key = pages_placed.map_key;
  bundle.page_displacements = std::move(pages_placed.displacements);
  for (std::size_t i : pages_placed.order) bundle.pages.push_back(std::move(pages[i]));
  return bundle;
}

std::string bundle_source(const PackedBundle& bundle) {
  std::string out =
      "// Generated by orlenta-asset-packer from the web bundle. Do not edit.\n"
      "#include \"assets/web_bundle.hpp\"\n\n"
      "namespace assets {\nnamespace {\n\n";

  std::string all_bytes;
  std::string asset_entries;
  for (const auto& asset : bundle.assets) {
    asset_entries += "    {" + literal(asset.key) + ", CompressedBytes{kStored + " + std::to_string(all_bytes.size()) +
                     ", " + std::to_string(asset.compressed.size()) + "}},\n";
    all_bytes += asset.compressed;
  }
  if (bundle.assets.empty()) {
    out += "constexpr std::span<const MapEntry<CompressedBytes>> kAssetEntries;\n";
  } else {
    out += "constexpr unsigned char kStored[] = {\n" + byte_list(all_bytes) + "};\n\n";
    out += "constexpr MapEntry<CompressedBytes> kAssetEntries[] = {\n" + asset_entries + "};\n";
  }
  out += displacements_source("kAssetDisplacements", bundle.asset_displacements);
  out += hashes_source("kGlobalScriptHashes", bundle.global_script_hashes);

  std::string page_entries;
  for (std::size_t i = 0; i < bundle.pages.size(); ++i) {
    std::string name = "kPage" + std::to_string(i) + "Hashes";
    out += hashes_source(name, bundle.pages[i].script_hashes);
    page_entries += "    {" + literal(bundle.pages[i].key) + ", std::span<const CspHash>(" + name + ")},\n";
  }
  if (bundle.pages.empty()) {
    out += "constexpr std::span<const MapEntry<std::span<const CspHash>>> kPageEntries;\n";
  } else {
    out += "constexpr MapEntry<std::span<const CspHash>> kPageEntries[] = {\n" + page_entries + "};\n";
  }
  out += displacements_source("kPageDisplacements", bundle.page_displacements);

  out += "\n}  // namespace\n\n"
         "AssetTable web_bundle() noexcept {\n"
         "  return AssetTable{\n"
         "      PerfectHashMap<CompressedBytes>{kAssetDisplacements, kAssetEntries, " +
         std::to_string(bundle.asset_map_key) +
         "ULL},\n"
         "      kGlobalScriptHashes,\n"
         "      PerfectHashMap<std::span<const CspHash>>{kPageDisplacements, kPageEntries, " +
         std::to_string(bundle.page_map_key) +
         "ULL},\n"
         "  };\n"
         "}\n\n"
         "}  // namespace assets\n";
  return out;
}

TableImage::TableImage(PackedBundle bundle) : bundle_(std::move(bundle)) {
  for (const auto& asset : bundle_.assets) {
    asset_entries_.push_back({asset.key, assets::CompressedBytes(
                                             reinterpret_cast<const unsigned char*>(asset.compressed.data()),
                                             asset.compressed.size())});
  }
  for (const auto& hash : bundle_.global_script_hashes) global_hashes_.push_back({assets::CspHashKind::Script, hash});
  for (const auto& page : bundle_.pages) {
    auto& hashes = page_hashes_.emplace_back();
    for (const auto& hash : page.script_hashes) hashes.push_back({assets::CspHashKind::Script, hash});
  }
  for (std::size_t i = 0; i < bundle_.pages.size(); ++i) {
    page_entries_.push_back({bundle_.pages[i].key, page_hashes_[i]});
  }
  table_ = assets::AssetTable{
      {bundle_.asset_displacements, asset_entries_, bundle_.asset_map_key},
      global_hashes_,
      {bundle_.page_displacements, page_entries_, bundle_.page_map_key},
  };
}

}  // namespace packer
