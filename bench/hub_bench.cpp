// Kitchen hub benchmarks, each printed with the ratio to its floor measured
// in the same run:
//  - opening a ~1 KiB request and sealing its answer (the device's key from
//    the hub's cache, Base64, JSON envelope and all) against bare AES-256-GCM
//    on the same bytes;
//  - publishing a fire event (prune, apply, full save with sync) against the
//    save of the same board alone.
// Run: build/release/bench/hub_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "lan_hub/board/till_events.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/sealing/device_keys.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "lan_hub/service/hub_shared.hpp"
#include "ratio_reporter.hpp"

namespace {

// One constant stamp for the request and for each answer keeps the sealed input the same from run
// to run. The board's tickets can't use it, since the prune compares them with the present time.
constexpr std::int64_t kTs = 1'700'000'000'000;

lan_hub::SecretKey bench_key() {
  // Byte i is i * 7 + 1, so the key runs 1, 8, 15 up to 31 * 7 + 1 = 218: each value fits a byte
  // without wrapping, and both encryption rows get the same key.
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return lan_hub::SecretKey(bytes);
}

// A typical bump request padded to about 1 KiB of JSON.
std::string request_text() {
  std::string text = R"({"ticket":"T-2041","action":"ready","items":[)";
  // Four-digit numbers, 1000 to 1039, give each entry the same 13 characters with its quotes. Only
  // the first goes without a leading comma, which keeps the array valid JSON. The std::string in
  // the middle is what makes + join text here.
  for (int i = 0; i < 40; ++i) text += (i ? ",\"" : "\"") + std::string("item-") + std::to_string(1000 + i) + "-x\"";
  text += "]}";
  return text;
}

void BM_EnvelopeOpenSeal(benchmark::State& state) {
  const lan_hub::SecretKey hub = bench_key();
  lan_hub::DeviceKeys keys(hub);
  const std::string plain = request_text();
  // The request is sealed once, outside the loop, so only the hub's half of the exchange is timed.
  const std::string body = support::dump_compact(lan_hub::write_envelope(
      lan_hub::seal_request(lan_hub::request_key(hub, "/v1/bump", "tab-1"), "/v1/bump", "tab-1", kTs, plain)));
  for (auto _ : state) {
    // The loop dereferences the envelope and the opened text unchecked. That relies on the body
    // having been sealed above from the same hub key, path and device name, so change them
    // together.
    auto envelope = lan_hub::read_envelope(body);
    const lan_hub::SecretKey key = keys.request_key("/v1/bump", envelope->d);
    auto opened = lan_hub::open_envelope(key, "/v1/bump", *envelope);
    auto answer = lan_hub::seal_envelope(key, "/v1/bump", envelope->d, kTs, *opened);
    benchmark::DoNotOptimize(lan_hub::envelope_text(answer));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_EnvelopeOpenSeal);

void BM_BareAesGcm(benchmark::State& state) {
  const lan_hub::SecretKey key = bench_key();
  const std::string plain = request_text();
  const unsigned char iv[12] = {1, 2, 3};
  // GCM ciphertext is as long as its plaintext; the 16 extra bytes hold the tag, right behind it.
  std::vector<unsigned char> sealed(plain.size() + 16);
  std::vector<unsigned char> opened(plain.size());
  // One context serves all iterations, as each Init call sets it up afresh, so its allocation
  // stays out of the timing.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv);
    EVP_EncryptUpdate(ctx, sealed.data(), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    // Update has already written all the ciphertext, because GCM holds back no partial block.
    // Final adds no bytes but completes the tag, which can be fetched only afterwards.
    EVP_EncryptFinal_ex(ctx, sealed.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size());
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.bytes().data(), iv);
    EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data(), static_cast<int>(plain.size()));
    // The expected tag must be set before Final, the call that compares it and reports a mismatch.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + plain.size());
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, opened.data() + n, &n));
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_BareAesGcm);

// A lunch-time board: 200 tickets of 8 items (about 560 KB of JSON).
lan_hub::HubData busy_board() {
  lan_hub::HubData board = lan_hub::fresh_hub_board("0123456789abcdef");
  for (int t = 0; t < 200; ++t) {
    lan_hub::HubTicket ticket;
    ticket.cid = "T" + std::to_string(t);
    ticket.ticket_no = std::to_string(t);
    ticket.status = "open";
    // Stamped now, so that the prune of every publish keeps them.
    ticket.created_ms = ticket.updated_ms = lan_hub::now_unix_ms();
    for (int i = 0; i < 8; ++i) {
      lan_hub::HubItem item;
      item.id = "i" + std::to_string(i);
      item.name = "Grilled halloumi with lemon";
      item.qty = "1";
      item.modifiers = {"no onion", "extra sauce"};
      item.status = "queued";
      ticket.items.push_back(item);
    }
    // The ids T0 to T199 are distinct, so emplace drops none and the board holds 200 tickets.
    board.tickets.emplace(ticket.cid, ticket);
  }
  return board;
}

std::filesystem::path bench_state_path() {
  // The folder level matters: both board benchmarks end by removing this file's parent, which
  // would otherwise be the system's temporary folder. The process id keeps simultaneous runs
  // apart.
  return std::filesystem::temp_directory_path() / ("hub-bench-" + std::to_string(::getpid())) / "state.json";
}

void BM_PublishFire(benchmark::State& state) {
  lan_hub::HubSettings settings;
  settings.branch_hash = "0123456789abcdef";
  settings.state_path = bench_state_path();
  settings.board = busy_board();
  lan_hub::HubShared shared(std::move(settings));
  lan_hub::FireEvent fire;
  // T7 and i1 are ids that busy_board creates, so the event names a ticket and an item already on
  // the board, with quantity 2 where the board has 1.
  fire.cid = "T7";
  fire.ticket_no = "7";
  lan_hub::FireItem item;
  item.id = "i1";
  item.name = "Grilled halloumi with lemon";
  item.qty = "2";
  fire.items.push_back(item);
  for (auto _ : state) benchmark::DoNotOptimize(lan_hub::publish_till_event(shared.board, fire));
  std::filesystem::remove_all(bench_state_path().parent_path());
}
BENCHMARK(BM_PublishFire)->Unit(benchmark::kMicrosecond);

void BM_SaveBoardAlone(benchmark::State& state) {
  const lan_hub::HubData board = busy_board();
  for (auto _ : state) benchmark::DoNotOptimize(lan_hub::save_hub_board(bench_state_path(), board));
  std::filesystem::remove_all(bench_state_path().parent_path());
}
BENCHMARK(BM_SaveBoardAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions, and the ratios need the results the reporter
  // gathered during the run. Both rows here work in memory, so CPU time covers their cost.
  reporter.print_ratio("envelope open+seal of a 1 KiB request", "BM_EnvelopeOpenSeal", "BM_BareAesGcm",
                       bench::Clock::Cpu);
  reporter.print_ratio("publishing a fire event", "BM_PublishFire", "BM_SaveBoardAlone");
  benchmark::Shutdown();
  return 0;
}
