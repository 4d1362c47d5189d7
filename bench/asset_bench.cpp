// Serving the embedded web application and building the application context.
// The Brotli decode is set against a plain copy of the same bytes (the floor
// any serving needs), and context building inline against the 8 MiB thread.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "asset_packer/bundle_pack.hpp"
#include "assets/asset_server.hpp"
#include "assets/web_bundle.hpp"
#include "framework/core/thread.hpp"

namespace {

constexpr std::size_t kScriptSize = 1 << 20;
const std::string kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self';";

// Minified-looking JavaScript: varied enough that Brotli cannot collapse it.
std::string large_script() {
  std::string script;
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (std::size_t i = 0; script.size() < kScriptSize; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    script += "export function f" + std::to_string(i) + "(a,b){return a*" + std::to_string(state % 9973) +
              "+b.k" + std::to_string(state % 613) + "||\"" + std::to_string(state) + "\";}\n";
  }
  script.resize(kScriptSize);
  return script;
}

const packer::TableImage& large_image() {
  static const packer::TableImage image(packer::pack_bundle({
      {"/index.html", "<!doctype html><html><head><style>p{}</style></head><body></body></html>"},
      {"/assets/big.js", large_script()},
  }));
  return image;
}

// A page among as many scripts as the shipped bundle has (1,047 hashes).
const packer::TableImage& many_scripts_image() {
  static const packer::TableImage image = [] {
    std::vector<packer::BundleFile> files{
        {"/index.html", "<!doctype html><html><head><style>p{}</style></head><body></body></html>"}};
    for (int i = 0; i < 1047; ++i) {
      files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", "export default " + std::to_string(i) + ";"});
    }
    return packer::TableImage(packer::pack_bundle(files));
  }();
  return image;
}

void serve(benchmark::State& state, const assets::AssetTable& table, std::string_view request) {
  assets::AssetServer server(table, {"orlenta://localhost", kPolicy});
  std::size_t bytes = 0;
  for (auto _ : state) {
    fw::SchemeResponse r = server.serve(request);
    bytes += r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServeStandInIndex(benchmark::State& state) { serve(state, assets::web_bundle(), "index.html"); }
BENCHMARK(BM_ServeStandInIndex);

void BM_ServeIndexWith1047ScriptHashes(benchmark::State& state) {
  serve(state, many_scripts_image().table(), "index.html");
}
BENCHMARK(BM_ServeIndexWith1047ScriptHashes);

void BM_Serve1MiBScript(benchmark::State& state) { serve(state, large_image().table(), "assets/big.js"); }
BENCHMARK(BM_Serve1MiBScript);

void BM_BrotliDecode1MiBScript(benchmark::State& state) {
  const auto& table = large_image().table();
  for (auto _ : state) benchmark::DoNotOptimize(table.lookup("/assets/big.js"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptSize));
}
BENCHMARK(BM_BrotliDecode1MiBScript);

// The floor: a fresh buffer holding a copy of the same uncompressed bytes.
void BM_Memcpy1MiBScript(benchmark::State& state) {
  const std::string source = *large_image().table().lookup("/assets/big.js");
  for (auto _ : state) {
    std::string copy(source.size(), '\0');
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScriptSize));
}
BENCHMARK(BM_Memcpy1MiBScript);

void BM_BuildContextInline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::build_context(assets::web_bundle()));
}
BENCHMARK(BM_BuildContextInline);

// As `run` does it: a thread with an 8 MiB stack, started, built on, joined.
void BM_BuildContextOnThread(benchmark::State& state) {
  for (auto _ : state) {
    fw::AppContext slot;
    assets::AssetTable table = assets::web_bundle();
    auto thread = fw::spawn_thread(fw::ThreadOptions{"generated-context", 8 * 1024 * 1024},
                                   [&slot, table] { app::context_thread_main(table, slot); });
    if (!thread) {
      state.SkipWithError("cannot start the context thread");
      break;
    }
    thread->join();
    benchmark::DoNotOptimize(slot);
  }
}
BENCHMARK(BM_BuildContextOnThread);

}  // namespace

BENCHMARK_MAIN();
