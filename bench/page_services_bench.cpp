// The page's HTTP client and file service against their floors: a 10 MiB
// body fetched through the client's steps (fetch, send, 1 MiB body reads,
// each answer written as the window's reply text, base64) against the same
// fetch with plain libcurl into memory, and a 10 MiB file read through the file
// service's handle (open, 1 MiB reads, each answer written the same way)
// against a plain read loop. What the window's WebKit hand-off and the page's
// decoding add is measured by page_bytes_bench, under a display.
// A gzip body of 20,000 bytes that comes one byte at a time, read with the
// page's default read size (1 MiB): the body decoder's CPU time for it, fed
// as the client feeds it, and the whole body through the client, against the
// same body sent without coding.
// Run: build/release/bench/page_services_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "awaited_reply.hpp"
#include "app_permissions.hpp"
#include "framework/core/permission_data.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/http/body_decoder.hpp"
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

using bench_support::Answer;

// The body that comes one byte at a time: kTrickleSize bytes of gzip (of
// 19,972 bytes that do not compress), sent kTrickleDelayMs after the head.
constexpr std::size_t kTrickleSize = 20000;
constexpr int kTrickleDelayMs = 20;
struct Trickle {
  std::string plain;
  std::string gzip;
};
const Trickle& trickle() {
  static const Trickle made = [] {
    auto gzip = [](const std::string& data) {
      z_stream z{};
      deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
      std::string out(deflateBound(&z, data.size()), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      return out;
    };
    std::uint32_t seed = 1;
    std::string random(kTrickleSize, '\0');
    for (char& c : random) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    // As many bytes as make a gzip body of kTrickleSize bytes.
    Trickle t;
    std::size_t size = kTrickleSize;
    for (int tries = 0; tries < 20; ++tries) {
      t.plain = random.substr(0, size);
      t.gzip = gzip(t.plain);
      if (t.gzip.size() == kTrickleSize) break;
      size = static_cast<std::size_t>(static_cast<long>(size) + static_cast<long>(kTrickleSize) -
                                      static_cast<long>(t.gzip.size()));
    }
    return t;
  }();
  return made;
}

// The head, then, once the page's read waits, `body` in chunks of one byte
// each: libcurl hands each chunk to the client on its own.
void send_one_byte_chunks(int fd, std::string_view head, std::string_view body) {
  testing_support::LoopbackHttpServer::write_text(
      fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + std::string(head) + "\r\n");
  std::string out;
  for (char c : body) {
    out += "1\r\n";
    out += c;
    out += "\r\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleDelayMs));
  testing_support::LoopbackHttpServer::write_text(fd, out + "0\r\n\r\n");
}

// "/gzip-bytes" and "/plain-bytes": the trickle body in one-byte chunks, in
// gzip and without coding; anything else: the 10 MiB body.
testing_support::LoopbackHttpServer& server() {
  static testing_support::LoopbackHttpServer instance(
      [](const testing_support::HttpTestRequest& r, int fd, const std::atomic<bool>&) {
        if (r.target == "/gzip-bytes") {
          send_one_byte_chunks(fd, "Content-Encoding: gzip\r\n", trickle().gzip);
        } else if (r.target == "/plain-bytes") {
          send_one_byte_chunks(fd, "", trickle().gzip);
        } else {
          testing_support::LoopbackHttpServer::respond(fd, 200, body());
        }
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

// The decoder alone, fed the gzip body one byte at a time as the client feeds
// it: each piece libcurl hands over is decoded into the read that waits
// (limit 1 MiB, its room reserved as the client reserves it), then what is
// left of the piece, nothing here, once more.
void BM_DecodeGzipFedOneByteAtATime(benchmark::State& state) {
  const Trickle& t = trickle();
  for (auto _ : state) {
    fw::BodyDecoder decoder("gzip");
    std::vector<std::uint8_t> out;
    out.reserve(kChunk);
    for (std::size_t at = 0; at < t.gzip.size(); ++at) {
      std::string_view piece(t.gzip.data() + at, 1);
      std::string_view rest;
      if (!decoder.decode(piece, out, kChunk) || !decoder.decode(rest, out, kChunk)) {
        state.SkipWithError("the body did not decode");
        break;
      }
    }
    if (!decoder.finish() || std::string_view(reinterpret_cast<const char*>(out.data()), out.size()) != t.plain) {
      state.SkipWithError("the body did not decode whole");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.gzip.size()));
}
BENCHMARK(BM_DecodeGzipFedOneByteAtATime)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The same body through the client, from a server that sends it in chunks of
// one byte, read with 1 MiB reads; and the same bytes without coding.
void fetch_in_one_byte_chunks(benchmark::State& state, const char* path) {
  fw::HttpClient client(fw::HttpSettings{});
  auto scope = fw::read_url_scope(fw::ScopeEntries{{fw::Json{{"url", server().url("/*")}}}, {}});
  const std::size_t expected = std::string_view(path) == "/gzip-bytes" ? trickle().plain.size() : kTrickleSize;
  for (auto _ : state) {
    fw::HttpRequestSpec spec;
    spec.url = *fw::check_url_scope(*scope, server().url(path));
    const fw::HttpRequestId id = *client.fetch(std::move(spec), *scope, "main");
    Answer answer;
    client.send("main", id, answer.channel());
    if (!answer.wait().ok) state.SkipWithError("send failed");
    std::size_t received = 0;
    for (;;) {
      client.read_body("main", id, kChunk, answer.channel());
      fw::Reply chunk = answer.wait();
      if (!chunk.ok) state.SkipWithError("read failed");
      if (chunk.bytes) received += chunk.bytes->size();
      if (!chunk.ok || chunk.json == "{\"done\":true}") break;
    }
    if (received != expected) state.SkipWithError("the body came short");
  }
}
void BM_GzipBodyInOneByteChunksThroughTheClient(benchmark::State& state) {
  fetch_in_one_byte_chunks(state, "/gzip-bytes");
}
BENCHMARK(BM_GzipBodyInOneByteChunksThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
void BM_PlainBodyInOneByteChunksThroughTheClient(benchmark::State& state) {
  fetch_in_one_byte_chunks(state, "/plain-bytes");
}
BENCHMARK(BM_PlainBodyInOneByteChunksThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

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
  reporter.print_ratio("a 20,000-byte gzip body in one-byte chunks through the HTTP client / the same bytes uncoded",
                       "BM_GzipBodyInOneByteChunksThroughTheClient", "BM_PlainBodyInOneByteChunksThroughTheClient");
  benchmark::Shutdown();
  return 0;
}
