// Network printer discovery, in network namespaces made for the run (root
// only; the sweep and the browse never touch the machine's own interfaces):
//  - end-to-end time of discover_network_printers_blocking against its
//    budget; the counter "past_budget_ms" is the goal's figure (at most 100);
//  - the port sweep over a full /24 where nothing listens, against its
//    floor of ceil(253 / 64) rounds of the 400 ms connect cap.
// Run: build/release/bench/discovery_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "common/netns.hpp"
#include "discovery/discover.hpp"
#include "discovery/sweep.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_DiscoveryAgainstBudget(benchmark::State& state) {
  const std::chrono::milliseconds budget(state.range(0));
  double past = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(discovery::discover_network_printers_blocking(budget));
    const auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    past = std::max(past, milliseconds(took - budget));
  }
  state.counters["past_budget_ms"] = past;
}
BENCHMARK(BM_DiscoveryAgainstBudget)
    ->Arg(500)
    ->Arg(3000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SweepEmptyNetwork(benchmark::State& state) {
  const std::vector local{support::Ipv4::from_octets(10, 78, 0, 1)};
  const auto hosts = discovery::sweep_hosts(local);
  const double rounds =
      static_cast<double>((hosts.size() + discovery::kMaxSweepThreads - 1) / discovery::kMaxSweepThreads);
  const double floor_ms = rounds * static_cast<double>(discovery::kSweepConnectCap.count());
  double slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(discovery::sweep_port(hosts, start + std::chrono::seconds(60), discovery::kRawPrintPort));
    const auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    slowest = std::max(slowest, milliseconds(took));
  }
  state.counters["hosts"] = static_cast<double>(hosts.size());
  state.counters["floor_ms"] = floor_ms;
  state.counters["slowest_vs_floor"] = slowest / floor_ms;
}
BENCHMARK(BM_SweepEmptyNetwork)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!testing_support::running_as_root()) {
    std::fprintf(stderr, "discovery_bench: %s\n", testing_support::kNeedsRoot);
    return 0;
  }
  auto netns = testing_support::NetnsPair::create({{"10.78.0.1/24"}, {"10.78.0.2/24"}});
  if (!netns) {
    std::fprintf(stderr, "discovery_bench: %s\n", netns.error().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
