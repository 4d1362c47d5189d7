// The page's HTTP client and file service against their floors: a 10 MiB
// body fetched through the client's steps (fetch, send, 1 MiB body reads,
// each answer written as the window's reply text, base64) against the same
// fetch with plain libcurl into memory, and a 10 MiB file read through the file
// service's handle (open, 1 MiB reads, each answer written the same way)
// against a plain read loop. What the window's WebKit hand-off and the page's
// decoding add is measured by page_bytes_bench, under a display.
// Run: build/release/bench/page_services_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app_permissions.hpp"
#include "framework/core/permission_data.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/http/http_client.hpp"
#include "framework/loopback_http_server.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/fs_service.hpp"
#include "headless_app.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr std::size_t kBodySize = 10 * 1024 * 1024;
constexpr std::size_t kChunk = 1024 * 1024;

const std::string& body() {
  static const std::string text(kBodySize, 'b');
  return text;
}

// One answer, waited for.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<fw::Reply> reply;
  fw::ReplyChannel channel() {
    return fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([this](fw::Reply r) {
      std::lock_guard lock(mutex);
      reply = std::move(r);
      done.notify_all();
    }));
  }
  fw::Reply wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return reply.has_value(); });
    return *std::exchange(reply, std::nullopt);
  }
};

testing_support::LoopbackHttpServer& server() {
  static testing_support::LoopbackHttpServer instance(
      [](const testing_support::HttpTestRequest&, int fd, const std::atomic<bool>&) {
        testing_support::LoopbackHttpServer::respond(fd, 200, body());
      });
  return instance;
}

void BM_FetchThroughTheClient(benchmark::State& state) {
  fw::HttpClient client(fw::HttpSettings{});
  auto scope = fw::read_url_scope(fw::ScopeEntries{{fw::Json{{"url", server().url("/*")}}}, {}});
  for (auto _ : state) {
    fw::HttpRequestSpec spec;
    spec.url = *fw::check_url_scope(*scope, server().url("/body"));
    auto fetched = client.fetch(std::move(spec), *scope, "main");
    if (!fetched) {
      state.SkipWithError("fetch failed");
      break;
    }
    const fw::HttpRequestId id = *fetched;
    Answer answer;
    client.send("main", id, answer.channel());
    if (!answer.wait().ok) state.SkipWithError("send failed");
    std::size_t text = 0;
    for (;;) {
      client.read_body("main", id, kChunk, answer.channel());
      fw::Reply chunk = answer.wait();
      text += fw::gtk::reply_text(chunk).size();
      if (!chunk.ok) state.SkipWithError("read failed");
      if (!chunk.ok || chunk.json == "{\"done\":true}") break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_FetchThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_FetchWithPlainLibcurl(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string received;
  received.reserve(kBodySize);
  curl_easy_setopt(easy, CURLOPT_URL, server().url("/body").c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
      });
  for (auto _ : state) {
    received.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(received.size());
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_FetchWithPlainLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// A running application with the program's permission tables and the file
// service, and a 10 MiB file in its data folder.
struct FileBench {
  FileBench() {
    ::unsetenv("XDG_DATA_HOME");
    file = home.data_dir("com.orlenta.test") / "big.bin";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << body();
    auto context = testing_support::test_context({testing_support::hidden_main()});
    context.permissions = *fw::permission_data::build(app_permissions::kTables);
    fw::Builder builder;
    fw::add_core_services(builder);
    builder.service(std::make_unique<fw::FsService>());
    app.emplace(std::move(builder), std::move(context));
  }
  testing_support::TempHome home;
  std::filesystem::path file;
  std::optional<testing_support::HeadlessApp> app;
};

void BM_ReadAFileThroughAHandle(benchmark::State& state) {
  static FileBench bench;
  for (auto _ : state) {
    fw::Reply opened = bench.app->call("main", "plugin:fs|open", fw::Json{{"path", bench.file.string()}});
    if (!opened.ok) state.SkipWithError(opened.json.c_str());
    const fw::Json rid = fw::Json::parse(opened.json);
    std::size_t text = 0;
    for (;;) {
      fw::Reply chunk = bench.app->call("main", "plugin:fs|read", fw::Json{{"rid", rid}, {"len", kChunk}});
      text += fw::gtk::reply_text(chunk).size();
      if (!chunk.ok || !chunk.bytes || chunk.bytes->empty()) break;
    }
    bench.app->call("main", "plugin:resources|close", fw::Json{{"rid", rid}});
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_ReadAFileThroughAHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_ReadAFileWithAPlainLoop(benchmark::State& state) {
  static FileBench bench;
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const int fd = ::open(bench.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_ReadAFileWithAPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("a 10 MiB body through the HTTP client", "BM_FetchThroughTheClient", "BM_FetchWithPlainLibcurl");
  reporter.print_ratio("a 10 MiB file through a file handle", "BM_ReadAFileThroughAHandle",
                       "BM_ReadAFileWithAPlainLoop");
  benchmark::Shutdown();
  return 0;
}
