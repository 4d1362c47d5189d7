// The page's HTTP client keeping cookies, against a loopback server.
// BM_RequestsSettingNewCookies: a client with a jar file makes requests one
// after another to a server that sets 50 new cookies in each answer; the
// counters are the seconds of the request made after 50, 250, 400 and 500
// such answers, and of the slowest.
// BM_NewCookiesBesideAFullJar: the same requests from a client whose jar
// holds about 3,000 cookies of 22 other domains already, which keeps the
// cookies near their bound in all.
// BM_FirstAnswerWithALargeJar: a client started on a jar file of 20,000
// cookies for the server's host; the time is from the client's start to its
// first answer read whole, and the counter `set_cookie_answer` the seconds of
// the next answer, which sets one cookie.
// Run: build/release/bench/http_cookies_bench
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "awaited_reply.hpp"
#include "framework/http/http_client.hpp"
#include "framework/loopback_http_server.hpp"
#include "temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCookiesPerAnswer = 50;
constexpr int kJarCookies = 20000;

using bench_support::Answer;

// "/cookies/<n>" sets the 50 cookies "n<n>_0" to "n<n>_49"; "/one-cookie"
// sets one; any other path sets none. An answer goes out in one piece, so
// that the client never waits for the server's delayed acknowledgement.
testing_support::LoopbackHttpServer& server() {
  static testing_support::LoopbackHttpServer instance(
      [](const testing_support::HttpTestRequest& r, int fd, const std::atomic<bool>&) {
        std::string headers;
        if (r.target.starts_with("/cookies/")) {
          const std::string round = r.target.substr(9);
          for (int i = 0; i < kCookiesPerAnswer; ++i) {
            headers += "Set-Cookie: n" + round + "_" + std::to_string(i) + "=value; Path=/; Max-Age=3600\r\n";
          }
        } else if (r.target == "/one-cookie") {
          headers = "Set-Cookie: one=value; Path=/; Max-Age=3600\r\n";
        }
        testing_support::LoopbackHttpServer::write_text(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + headers + "\r\nok");
      });
  return instance;
}

// Fetches `path` and reads its body to the end: false if a step failed.
bool request(fw::HttpClient& client, const std::string& path) {
  auto scope = fw::read_url_scope(fw::ScopeEntries{{fw::Json{{"url", server().url("/*")}}}, {}});
  fw::HttpRequestSpec spec;
  spec.url = *fw::check_url_scope(*scope, server().url(path));
  auto fetched = client.fetch(std::move(spec), *scope, "main");
  if (!fetched) return false;
  Answer answer;
  client.send("main", *fetched, answer.channel());
  if (!answer.wait().ok) return false;
  for (;;) {
    client.read_body("main", *fetched, fw::HttpClient::kDefaultChunk, answer.channel());
    const fw::Reply chunk = answer.wait();
    if (!chunk.ok) return false;
    if (chunk.json == "{\"done\":true}") return true;
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_RequestsSettingNewCookies(benchmark::State& state) {
  testing_support::TempFolder folder;
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), folder.path() / ".cookies"});
  int answers = 0;
  double slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!request(client, "/cookies/" + std::to_string(answers))) state.SkipWithError("a request failed");
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    slowest = std::max(slowest, took);
    if (answers == 50 || answers == 250 || answers == 400 || answers == 500) {
      state.counters["after_" + std::to_string(answers)] = took;
    }
    ++answers;
  }
  state.counters["slowest"] = slowest;
}
BENCHMARK(BM_RequestsSettingNewCookies)->Iterations(501)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NewCookiesBesideAFullJar(benchmark::State& state) {
  testing_support::TempFolder folder;
  const auto jar = folder.path() / ".cookies";
  {
    std::ofstream out(jar);
    for (int domain = 0; domain < 22; ++domain) {
      for (int i = 0; i < 136; ++i) out << "h" << domain << ".example\tFALSE\t/\tFALSE\t4102444800\tc" << i << "\tv\n";
    }
  }
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
  int answers = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!request(client, "/cookies/" + std::to_string(answers++))) state.SkipWithError("a request failed");
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_NewCookiesBesideAFullJar)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstAnswerWithALargeJar(benchmark::State& state) {
  testing_support::TempFolder folder;
  const auto jar = folder.path() / ".cookies";
  std::string text = "# Netscape HTTP Cookie File\n\n";
  for (int i = 0; i < kJarCookies; ++i)
    text += "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tc" + std::to_string(i) + "\tv\n";
  for (auto _ : state) {
    std::ofstream(jar, std::ios::trunc) << text;
    const auto start = Clock::now();
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    if (!request(client, "/hello")) state.SkipWithError("a request failed");
    state.SetIterationTime(seconds_since(start));
    const auto next = Clock::now();
    if (!request(client, "/one-cookie")) state.SkipWithError("a request failed");
    state.counters["set_cookie_answer"] = seconds_since(next);
  }
}
BENCHMARK(BM_FirstAnswerWithALargeJar)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
