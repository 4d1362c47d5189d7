// The file service's handle reads against what they answer: 250 handles of
// a 1-byte file with four reads each in flight at once, asking for up to
// 8 MiB and for 1 byte. Per round of 1000 reads (each answer handed to the
// main thread, as the window does): the time, the CPU time of all threads,
// and the program's peak memory above what it held before the round (VmHWM,
// reset before the round, once what earlier rounds let go is handed back to
// the system). A read costs what it answers, so both peak alike. And a
// 10 MiB file read in handle reads of 8 MiB and copied, where every byte
// asked for is there.
// Run: build/release/bench/fs_read_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "app_permissions.hpp"
#include "framework/core/permission_data.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/file_ops.hpp"
#include "framework/services/fs_service.hpp"
#include "headless_app.hpp"

namespace {

constexpr int kHandles = 250;
constexpr int kReadsPerHandle = 4;
constexpr std::size_t kLargeFile = 10 * 1024 * 1024;
// The most one handle read answers.
constexpr std::uint32_t kMaxReadLength = 8 * 1024 * 1024;

// A running application with the program's permission tables and the file
// service, and in its data folder a 1-byte file and a 10 MiB one.
struct FileBench {
  FileBench() {
    ::unsetenv("XDG_DATA_HOME");
    const std::filesystem::path data = home.data_dir("com.orlenta.test");
    std::filesystem::create_directories(data);
    one_byte = data / "one.bin";
    std::ofstream(one_byte, std::ios::binary) << 'x';
    large = data / "large.bin";
    std::ofstream(large, std::ios::binary) << std::string(kLargeFile, 'b');
    auto context = testing_support::test_context({testing_support::hidden_main()});
    context.permissions = *fw::permission_data::build(app_permissions::kTables);
    fw::Builder builder;
    fw::add_core_services(builder);
    builder.service(std::make_unique<fw::FsService>());
    app.emplace(std::move(builder), std::move(context));
  }
  testing_support::TempHome home;
  std::filesystem::path one_byte;
  std::filesystem::path large;
  std::optional<testing_support::HeadlessApp> app;
};

FileBench& file_bench() {
  static FileBench bench;
  return bench;
}

// A line of /proc/self/status ("VmHWM", "VmRSS"), in KiB.
std::int64_t status_kib(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stoll(line.substr(name.size() + 1));
    }
  }
  return 0;
}

// Makes the peak the present resident size.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// The replies of calls sent without waiting, handed to the main thread as
// the window hands them to the page, and let go there once counted.
struct Round {
  Round(fw::App& app, int calls) : app(app), left(calls) {}
  fw::App& app;
  std::mutex mutex;
  std::condition_variable done;
  int left;
  int failed = 0;
  std::size_t bytes = 0;
  fw::ReplyChannel channel() {
    return fw::ReplyChannel(std::make_shared<fw::ReplyTarget>(
        [this](fw::Reply reply) { app.post([this, reply = std::move(reply)] { count(reply); }); }));
  }
  void count(const fw::Reply& reply) {
    std::lock_guard lock(mutex);
    if (!reply.ok || !reply.bytes) ++failed;
    if (reply.bytes) bytes += reply.bytes->size();
    if (--left == 0) done.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return left == 0; });
  }
};

void BM_FourReadsOnEachOf250HandlesOfAOneByteFile(benchmark::State& state) {
  FileBench& bench = file_bench();
  const auto len = static_cast<std::uint32_t>(state.range(0));
  std::int64_t peak_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<fw::Json> rids;
    for (int i = 0; i < kHandles; ++i) {
      fw::Reply opened = bench.app->call("main", "plugin:fs|open", fw::Json{{"path", bench.one_byte.string()}});
      if (!opened.ok) state.SkipWithError(opened.json.c_str());
      rids.push_back(fw::Json::parse(opened.json));
    }
    ::malloc_trim(0);
    const std::int64_t before_kib = status_kib("VmRSS");
    if (!reset_peak()) state.SkipWithError("the peak cannot be reset");
    state.ResumeTiming();

    Round round(bench.app->app(), kHandles * kReadsPerHandle);
    for (int read = 0; read < kReadsPerHandle; ++read) {
      for (const fw::Json& rid : rids) {
        bench.app->send("main", "plugin:fs|read", fw::Json{{"rid", rid}, {"len", len}}, round.channel());
      }
    }
    round.wait();

    state.PauseTiming();
    peak_kib = std::max(peak_kib, status_kib("VmHWM") - before_kib);
    if (round.failed > 0) state.SkipWithError("a read failed");
    if (round.bytes != static_cast<std::size_t>(kHandles)) state.SkipWithError("each handle reads its one byte");
    for (const fw::Json& rid : rids) bench.app->call("main", "plugin:resources|close", fw::Json{{"rid", rid}});
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024;
}
BENCHMARK(BM_FourReadsOnEachOf250HandlesOfAOneByteFile)
    ->Arg(kMaxReadLength)
    ->Arg(1)
    ->ArgName("len")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);

// A 10 MiB file in handle reads of the most one answers, all bytes there.
void BM_ReadAFileInHandleReads(benchmark::State& state) {
  FileBench& bench = file_bench();
  for (auto _ : state) {
    const int fd = ::open(bench.large.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (;;) {
      auto bytes = fw::file_ops::read_some(fd, kMaxReadLength);
      if (!bytes || bytes->empty()) break;
      total += bytes->size();
    }
    ::close(fd);
    if (total != kLargeFile) state.SkipWithError("the file was not read whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeFile));
}
BENCHMARK(BM_ReadAFileInHandleReads)->Unit(benchmark::kMicrosecond);

// A 10 MiB file copied beside itself (its data on the disk, hence the real
// time; the CPU time is the copy's own work).
void BM_CopyAFile(benchmark::State& state) {
  FileBench& bench = file_bench();
  const std::filesystem::path copy = bench.large.parent_path() / "copy.bin";
  for (auto _ : state) {
    if (!fw::file_ops::copy_file(bench.large, copy)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeFile));
}
BENCHMARK(BM_CopyAFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
