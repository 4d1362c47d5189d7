// The program's own bundle as the build packed it from web/.
#include "assets/web_bundle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "asset_packer/bundle_pack.hpp"
#include "asset_packer/html_scan.hpp"
#include "assets/asset_server.hpp"
#include "assets/content_policy.hpp"

namespace {

// The build defines this macro. The tests read the web files again from there, so that directory
// has to exist when they run.
const std::filesystem::path kWeb = ORLENTA_WEB_DIR;

TEST(WebBundle, HoldsEveryFileOfWebAtItsOwnIndex) {
  auto files = packer::read_bundle(kWeb);
  ASSERT_TRUE(files.has_value()) << files.error();
  assets::AssetTable table = assets::web_bundle();
  // Equal counts, together with every file being found below, leave no room for an extra entry in
  // the table.
  ASSERT_EQ(table.entries().size(), files->size());
  for (const auto& file : *files) {
    const auto* entry = table.asset_map.find(file.key);
    ASSERT_NE(entry, nullptr) << file.key;
    auto bytes = table.lookup(file.key);
    ASSERT_TRUE(bytes.has_value()) << file.key;
    if (file.key.ends_with(".html")) {
      // Pages are stored with the nonce placeholder already in their style elements, so the file
      // read from disk gets the same rewrite before the comparison. Other files have to match byte
      // for byte.
      EXPECT_EQ(*bytes, packer::with_style_nonces(file.bytes)) << file.key;
    } else {
      EXPECT_EQ(*bytes, file.bytes) << file.key;
    }
  }
  // Keys start with a slash; the bare name is not a key.
  EXPECT_EQ(table.asset_map.find("index.html"), nullptr);
}

TEST(WebBundle, ScriptHashesCoverEveryScriptFileAndInlineScript) {
  auto files = packer::read_bundle(kWeb);
  ASSERT_TRUE(files.has_value());
  assets::AssetTable table = assets::web_bundle();

  // Sets make the order irrelevant and count files of equal content once.
  std::set<std::string> expected_global;
  for (const auto& file : *files) {
    if (file.key.ends_with(".js")) expected_global.insert(packer::script_hash(file.bytes));
  }
  // Without this check, a bundle with no script files would pass by comparing two empty sets.
  ASSERT_FALSE(expected_global.empty());
  std::set<std::string> global;
  for (const auto& h : table.global_script_hashes) global.emplace(h.source);
  EXPECT_EQ(global, expected_global);

  auto update = std::ranges::find(*files, std::string("/webview-update.html"), &packer::BundleFile::key);
  ASSERT_NE(update, files->end());
  auto inline_scripts = packer::inline_scripts(update->bytes);
  // The size check below adds exactly one hash for this page, so a second inline script in it
  // would need that sum changed.
  ASSERT_EQ(inline_scripts.size(), 1U);
  auto hashes = table.csp_hashes_for_page("/webview-update.html");
  // global is a set, so this sum also fails if the table lists a global hash twice.
  ASSERT_EQ(hashes.size(), global.size() + 1);
  EXPECT_EQ(hashes.back().source, packer::script_hash(inline_scripts[0]));
  // The main page adds nothing to the global hashes, so an inline script put into it would fail
  // here.
  EXPECT_EQ(table.csp_hashes_for_page("/index.html").size(), global.size());
}

TEST(WebBundle, ServedPagesHoldNoPlaceholderAndNameTheirNonces) {
  assets::AssetServer server(assets::web_bundle(), {"orlenta://localhost", "style-src 'self' 'unsafe-inline';"});
  for (std::string_view page : {"index.html", "webview-update.html", "pos/customer-display"}) {
    fw::SchemeResponse r = server.serve(page);
    ASSERT_EQ(r.status, 200) << page;
    // A placeholder left in the body would be one fixed, known value on every response instead of
    // a fresh nonce.
    EXPECT_EQ(r.body.find(assets::kStyleNoncePlaceholder), std::string::npos) << page;
    std::string policy;
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Security-Policy") policy = value;
    }
    const std::string marker = "<style nonce=\"";
    std::size_t at = r.body.find(marker);
    ASSERT_NE(at, std::string::npos) << page;
    // Cuts out the text between the marker and the next quote. The marker has 14 characters, so
    // with it at 20 and the closing quote at 38 the nonce starts at 34 and has 38 - 20 - 14 = 4
    // characters.
    std::string nonce = r.body.substr(at + marker.size(), r.body.find('"', at + marker.size()) - at - marker.size());
    // The browser applies the style element only if the policy names the same nonce, so the number
    // in the body has to appear in the header of the same response.
    EXPECT_NE(policy.find("'nonce-" + nonce + "'"), std::string::npos) << policy;
  }
}

}  // namespace
