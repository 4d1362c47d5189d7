// The file service's watch and unwatch while 200 watches of one folder see
// its files rewritten without pause, against the same calls on a quiet
// folder; with the slowest call and the events the page got per second.
// Run: build/release/bench/watch_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_permissions.hpp"
#include "framework/core/permission_data.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/fs_service.hpp"
#include "headless_app.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr int kWatches = 200;
constexpr int kFiles = 4;

// A running application with the program's permission tables and the file
// service, 200 watches of its data folder, and a count of the page's events.
struct WatchBench {
  WatchBench() {
    ::unsetenv("XDG_DATA_HOME");
    folder = home.data_dir("com.orlenta.test");
    std::filesystem::create_directories(folder);
    auto context = testing_support::test_context({testing_support::hidden_main()});
    context.permissions = *fw::permission_data::build(app_permissions::kTables);
    fw::Builder builder;
    fw::add_core_services(builder);
    builder.service(std::make_unique<fw::FsService>());
    app.emplace(std::move(builder), std::move(context));
    app->backend().set_page_event_sink([this](std::string_view, std::string_view, std::string_view) { ++events; });
    for (int i = 0; i < kWatches; ++i) watch();
  }
  fw::Reply watch() { return app->call("main", "plugin:fs|watch", fw::Json{{"paths", {folder.string()}}}); }

  testing_support::TempHome home;
  std::filesystem::path folder;
  std::atomic<std::uint64_t> events{0};
  std::optional<testing_support::HeadlessApp> app;
};

WatchBench& bench() {
  static WatchBench instance;
  return instance;
}

// Rewrites the folder's files one after the other while it lives.
class Writer {
 public:
  explicit Writer(std::filesystem::path folder)
      : folder_(std::move(folder)), thread_([this] {
          while (!stop_) {
            for (int i = 0; i < kFiles; ++i) std::ofstream(folder_ / ("busy-" + std::to_string(i))) << "x";
          }
        }) {}
  ~Writer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::filesystem::path folder_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void watch_and_unwatch(benchmark::State& state, bool busy) {
  WatchBench& b = bench();
  std::optional<Writer> writer;
  if (busy) writer.emplace(b.folder);
  const std::uint64_t events_before = b.events;
  const auto began = std::chrono::steady_clock::now();
  double slowest_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fw::Reply watched = b.watch();
    if (!watched.ok) state.SkipWithError(watched.json.c_str());
    const auto middle = std::chrono::steady_clock::now();
    fw::Reply unwatched = b.app->call("main", "plugin:fs|unwatch", fw::Json{{"rid", fw::Json::parse(watched.json)}});
    if (!unwatched.ok) state.SkipWithError(unwatched.json.c_str());
    const auto end = std::chrono::steady_clock::now();
    using Ms = std::chrono::duration<double, std::milli>;
    slowest_ms = std::max({slowest_ms, Ms(middle - start).count(), Ms(end - middle).count()});
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  state.counters["slowest_call_ms"] = slowest_ms;
  state.counters["page_events_per_s"] = static_cast<double>(b.events - events_before) / seconds;
}

// The quiet folder first: the busy one leaves changes behind.
void BM_WatchAndUnwatchOnAQuietFolder(benchmark::State& state) { watch_and_unwatch(state, false); }
BENCHMARK(BM_WatchAndUnwatchOnAQuietFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WatchAndUnwatchOnABusyFolder(benchmark::State& state) { watch_and_unwatch(state, true); }
BENCHMARK(BM_WatchAndUnwatchOnABusyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("watch and unwatch beside 200 watches of a busy folder", "BM_WatchAndUnwatchOnABusyFolder",
                       "BM_WatchAndUnwatchOnAQuietFolder");
  benchmark::Shutdown();
  return 0;
}
