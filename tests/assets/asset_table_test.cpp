/*
 * Packs small bundles in memory and checks what the table gives back for them: file bytes,
 * absence, and the script hashes of a page. Most tests go from pack_bundle through a TableImage to
 * its table. The test of damaged values places its keys and fills the entries by hand, because it
 * needs stored bytes that are not the compressed form of a file.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_packer/bundle_pack.hpp"

namespace {

std::vector<packer::BundleFile> sample_files() {
  return {
      {"/index.html", "<!doctype html><html><head><style>p{}</style></head><body></body></html>"},
      {"/update.html", "<html><script>one()</script><script src=\"/x.js\"></script><script>two()</script></html>"},
      {"/assets/app.js", "console.log('app');"},
      {"/assets/lib.mjs", "export const x = 1;"},
      {"/assets/app.css", "body { color: red; }"},
      {"/empty.txt", ""},
  };
}

TEST(AssetTable, LookupAnswersTheFileBytes) {
  packer::TableImage image(packer::pack_bundle(sample_files()));
  const auto& table = image.table();
  EXPECT_EQ(table.lookup("/assets/app.js"), "console.log('app');");
  // An empty file is present with zero bytes, which differs from the nullopt of a missing key.
  EXPECT_EQ(table.lookup("/empty.txt"), "");
  EXPECT_EQ(table.lookup("/missing.js"), std::nullopt);
  EXPECT_EQ(table.entries().size(), 6U);
}

TEST(AssetTable, LookupGrowsTheBufferPastTheCompressedSize) {
  std::string big(1 << 20, 'a');  // compresses to a few bytes
  packer::TableImage image(packer::pack_bundle({{"/big.js", big}}));
  // 1 MiB is stored in under 100 bytes, so the output is over 10,000 times the input and no buffer
  // sized from the stored length would hold it.
  EXPECT_LT(image.table().entries()[0].value.size(), 100U);
  EXPECT_EQ(image.table().lookup("/big.js"), big);
}

TEST(AssetTable, CorruptOrTruncatedValuesAreAbsent) {
  std::string good = packer::compress("hello world hello world");
  // A stream cut two bytes short, bytes that are no stream, and a whole stream with five bytes
  // after it: leftover input also makes a value absent.
  std::vector<std::string> values{good.substr(0, good.size() - 2), "\xff\xff\xff\xff garbage", good + "extra"};
  std::vector<std::string> keys{"/truncated", "/garbage", "/trailing"};
  packer::Placement placed = packer::place_keys(keys);
  std::vector<assets::MapEntry<assets::CompressedBytes>> entries;
  // Entries go in the placement's order, because the displacements lead to positions in that
  // order; i is the input index and keeps key and value paired.
  for (std::size_t i : placed.order) {
    entries.push_back({keys[i], {reinterpret_cast<const unsigned char*>(values[i].data()), values[i].size()}});
  }
  assets::AssetTable table{{placed.displacements, entries, placed.map_key}, {}, {}};
  for (const auto& key : keys) EXPECT_EQ(table.lookup(key), std::nullopt) << key;
}

TEST(AssetTable, CspHashesOfAPageFollowTheGlobalOnes) {
  auto files = sample_files();
  packer::TableImage image(packer::pack_bundle(files));
  const auto& table = image.table();

  // Both .js and .mjs files count, in the order of sample_files().
  std::vector<std::string> global{packer::script_hash("console.log('app');"), packer::script_hash("export const x = 1;")};
  auto sources = [](const std::vector<assets::CspHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) {
      EXPECT_EQ(h.kind, assets::CspHashKind::Script);
      out.emplace_back(h.source);
    }
    return out;
  };
  EXPECT_EQ(sources(table.csp_hashes_for_page("/index.html")), global);
  EXPECT_EQ(sources(table.csp_hashes_for_page("/nothing.html")), global);
  auto update = global;
  // Inline scripts follow in document order; the one between them has a src and adds no hash.
  update.push_back(packer::script_hash("one()"));
  update.push_back(packer::script_hash("two()"));
  EXPECT_EQ(sources(table.csp_hashes_for_page("/update.html")), update);
}

TEST(AssetTable, ScriptHashIsTheQuotedBase64Sha256) {
  std::string hash = packer::script_hash("");
  EXPECT_EQ(hash, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 32 digest bytes make 44 base64 characters; with the 7 of sha256- and two quotes that is 53.
  EXPECT_EQ(hash.size(), 53U);
}

}  // namespace
