// Kitchen hub server benchmarks on loopback, each printed against its floor
// measured in the same run:
//  - publish-to-device wake latency with 40 feeds waiting (p50, p99), against
//    a bare HTTP round trip (GET "/v1/ping") through the same server;
//  - sealed feed requests per second (device seals, hub opens, answers and
//    seals, device opens), against the hub's envelope work alone;
//  - relay round trips (a device posts a call, the page takes and answers
//    it, the device gets the answer) per second and their p50 and p99,
//    against the sealed feed request.
// The board file lives under $TMPDIR; each publish saves it with a full sync,
// which is part of the publish. Goal: wake p99 under 10 ms.
// Run: build/release/bench/hub_server_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <thread>

#include "http_client.hpp"
#include "lan_hub/board/till_events.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "lan_hub/running/hub_start.hpp"
#include "lan_hub/sealing/device_keys.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "support/base64.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using lan_hub::Json;

lan_hub::SecretKey bench_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + 2);
  return lan_hub::SecretKey(bytes);
}

// The page's side of the relay: woken by "lan-hub:rpc", it takes every
// waiting call and answers each at once, as a page with a trivial function.
class BenchPage {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++events_;
    }
    woken_.notify_one();
  }

  void run(std::shared_ptr<lan_hub::HubShared> hub) {
    thread_ = std::thread([this, hub = std::move(hub)] {
      lan_hub::HubShared& shared = *hub;
      std::unique_lock lock(mutex_);
      while (true) {
        woken_.wait(lock, [&] { return events_ > 0 || stopping_; });
        if (stopping_) return;
        events_ = 0;
        lock.unlock();
        for (const lan_hub::RpcCall& call : lan_hub::take_rpc_calls(shared.relay)) {
          lan_hub::reply_rpc_call(shared.relay, call.id, Json{{"ok", true}, {"price", 250}});
        }
        lock.lock();
      }
    });
  }

  ~BenchPage() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int events_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// One hub on a free loopback port for the whole run.
class BenchHub {
 public:
  BenchHub() : folder_(std::filesystem::temp_directory_path() / ("hub-server-bench-" + std::to_string(::getpid()))) {
    env_.on_rpc = [this] { page_.notify(); };
    env_.data_folder = [this]() -> std::expected<std::filesystem::path, std::string> { return folder_; };
    env_.listen_address = "127.0.0.1";
    env_.find_addresses = [] { return std::vector<std::string>{}; };
    const auto key = bench_key();
    auto started = lan_hub::start_hub(
        state_, {support::base64_encode(std::span<const std::uint8_t>(key.bytes())), "Bench", "Main", "hub", 0}, env_);
    if (!started) throw std::runtime_error(started.error());
    port_ = *lan_hub::hub_bound_port(state_);
    std::vector<lan_hub::Peer> peers;
    for (int i = 0; i < 8; ++i) peers.push_back({"tab-" + std::to_string(i), 1, {"sale"}, "B", "Bench"});
    lan_hub::set_hub_peers(shared().relay, peers, std::nullopt);
    page_.run(*lan_hub::reach_running_hub(state_));
  }
  ~BenchHub() {
    lan_hub::lan_hub_stop(state_);
    std::filesystem::remove_all(folder_);
  }

  std::uint16_t port() const { return port_; }
  lan_hub::HubShared& shared() { return **lan_hub::reach_running_hub(state_); }

  void publish(int n) {
    lan_hub::FireEvent fire;
    fire.cid = "T" + std::to_string(n % 50);
    fire.ticket_no = fire.cid;
    lan_hub::FireItem item;
    item.id = "i1";
    item.name = "Grilled halloumi with lemon";
    item.qty = std::to_string(n % 5 + 1);
    fire.items.push_back(item);
    if (!lan_hub::publish_till_event(shared().board, fire)) throw std::runtime_error("publish failed");
  }

 private:
  std::filesystem::path folder_;
  BenchPage page_;  // stops after the hub: no call reaches it any more
  lan_hub::HubState state_;
  lan_hub::HubEnvironment env_;
  std::uint16_t port_ = 0;
};

BenchHub& hub() {
  static BenchHub instance;
  return instance;
}

// A device on one kept-alive connection.
class Device {
 public:
  Device(std::string id, std::uint16_t port) : id_(std::move(id)), key_(lan_hub::request_key(bench_key(), "/v1/feed", id_)), connection_(port) {}

  // Sends a sealed feed request; `read` then waits for and opens its reply.
  void send_feed(std::uint64_t since, int wait) {
    send("/v1/feed", support::dump_compact(Json{{"since", since}, {"wait", wait}}));
  }

  // A sealed request to one of the device paths, which share the device key.
  void send(std::string_view path, const std::string& plain) {
    path_ = path;
    sent_ = lan_hub::seal_request(key_, path_, id_, lan_hub::now_unix_ms(), plain);
    const std::string body = support::dump_compact(lan_hub::write_envelope(sent_));
    connection_.send(hub_test::http_request("POST", path_, body));
  }

  Json read() {
    auto reply = connection_.read_reply();
    if (!reply || reply->status != 200) throw std::runtime_error(path_ + " failed");
    auto opened = lan_hub::open_answer(key_, path_, *lan_hub::read_envelope(reply->body));
    return support::parse_json(*opened).value();
  }

  hub_test::HttpConnection& connection() { return connection_; }

 private:
  std::string id_;
  lan_hub::SecretKey key_;
  hub_test::HttpConnection connection_;
  lan_hub::Envelope sent_;
  std::string path_ = "/v1/feed";
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report_latency(benchmark::State& state, const std::vector<double>& micros) {
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
}

void BM_PingRoundTrip(benchmark::State& state) {
  hub_test::HttpConnection connection(hub().port());
  const std::string ping = hub_test::http_request("GET", "/v1/ping");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    connection.send(ping);
    benchmark::DoNotOptimize(connection.read_reply());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_latency(state, micros);
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

// Each iteration: 40 devices wait on the feed, the till publishes once, and
// every device's time from the publish call to its opened reply is kept.
void BM_WakeLatency40Feeds(benchmark::State& state) {
  constexpr int kDevices = 40;
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(std::make_unique<Device>("kds-" + std::to_string(i), hub().port()));
  std::vector<double> micros;
  std::vector<double> publish_micros;
  int published = 0;
  for (auto _ : state) {
    const std::uint64_t seq = lan_hub::board_seq(hub().shared().board);
    for (auto& device : devices) device->send_feed(seq, 20);
    while (hub().shared().running_requests.load() < kDevices) std::this_thread::yield();
    std::vector<Clock::time_point> woken(kDevices);
    std::vector<std::thread> readers;
    std::atomic<int> ready{0};
    for (int i = 0; i < kDevices; ++i) {
      readers.emplace_back([&, i] {
        ready.fetch_add(1);
        devices[i]->read();
        woken[i] = Clock::now();
      });
    }
    while (ready.load() < kDevices) std::this_thread::yield();
    const auto start = Clock::now();
    hub().publish(++published);
    publish_micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    for (auto& reader : readers) reader.join();
    for (const auto& at : woken) micros.push_back(std::chrono::duration<double, std::micro>(at - start).count());
  }
  report_latency(state, micros);
  // The publish itself, its save with a full sync included.
  state.counters["publish_p50_us"] = percentile(publish_micros, 0.50);
}
BENCHMARK(BM_WakeLatency40Feeds)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

void BM_SealedFeedRequest(benchmark::State& state) {
  Device device("tab-" + std::to_string(state.thread_index()), hub().port());
  for (auto _ : state) {
    device.send_feed(lan_hub::board_seq(hub().shared().board), 0);
    benchmark::DoNotOptimize(device.read());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealedFeedRequest)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4);

// Each iteration: one call with a fresh id from the device, taken and
// answered by the page thread, its answer opened by the device.
void BM_RelayRoundTrip(benchmark::State& state) {
  const int index = state.thread_index();
  Device device("tab-" + std::to_string(index), hub().port());
  std::vector<double> micros;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string id = "call-" + std::to_string(index) + "-" + std::to_string(++n);
    const auto start = Clock::now();
    device.send("/v1/rpc", support::dump_compact(Json{{"id", id}, {"fn", "price_check"}, {"args", {"sku-1"}}, {"actor", 1}}));
    const Json answer = device.read();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (answer.value("price", 0) != 250) throw std::runtime_error("relay answered " + answer.dump());
  }
  state.SetItemsProcessed(state.iterations());
  // Each device's own figures, averaged over the devices.
  state.counters["p50_us"] = benchmark::Counter(percentile(micros, 0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(percentile(micros, 0.99), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RelayRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4);

// The hub's envelope work for one feed request alone: read, the device's key
// from the hub's cache, open, seal and write, no HTTP.
void BM_FeedEnvelopeAlone(benchmark::State& state) {
  const lan_hub::SecretKey hub_key = bench_key();
  lan_hub::DeviceKeys keys(hub_key);
  const std::string answer = R"({"epoch":"0011223344556677","hub_time":1700000000000,"re":"AAAAAAAAAAAAAAAA","reset":false,"seq":12,"tickets":[]})";
  const std::string body = support::dump_compact(lan_hub::write_envelope(lan_hub::seal_request(
      lan_hub::request_key(hub_key, "/v1/feed", "tab-1"), "/v1/feed", "tab-1", 1, R"({"since":12,"wait":0})")));
  for (auto _ : state) {
    auto envelope = lan_hub::read_envelope(body);
    const lan_hub::SecretKey key = keys.request_key("/v1/feed", envelope->d);
    auto opened = lan_hub::open_envelope(key, "/v1/feed", *envelope);
    benchmark::DoNotOptimize(opened);
    auto sealed = lan_hub::seal_envelope(key, "/v1/feed", envelope->d, 2, answer);
    benchmark::DoNotOptimize(lan_hub::envelope_text(sealed));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FeedEnvelopeAlone)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) runs_[run.benchmark_name()] = run;
    ConsoleReporter::ReportRuns(runs);
  }
  double counter(const std::string& name, const char* key) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return 0;
    auto c = it->second.counters.find(key);
    return c == it->second.counters.end() ? 0 : static_cast<double>(c->second);
  }
  double time(const std::string& name) const {
    auto it = runs_.find(name);
    return it == runs_.end() ? 0 : it->second.GetAdjustedRealTime();
  }

 private:
  std::map<std::string, Run> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string wake = "BM_WakeLatency40Feeds/iterations:100/real_time";
  std::printf("wake with 40 waiting feeds: p50 %.0f us, p99 %.0f us (goal p99 < 10000 us; the publish and its save "
              "take %.0f us of it); bare round trip p50 %.0f us, p99 %.0f us\n",
              reporter.counter(wake, "p50_us"), reporter.counter(wake, "p99_us"), reporter.counter(wake, "publish_p50_us"),
              reporter.counter("BM_PingRoundTrip", "p50_us"), reporter.counter("BM_PingRoundTrip", "p99_us"));
  const double one = reporter.time("BM_SealedFeedRequest/real_time/threads:1");
  const double alone = reporter.time("BM_FeedEnvelopeAlone");
  if (one > 0 && alone > 0) {
    std::printf("sealed feed requests: %.0f per second on one connection, %.2fx the time of the envelope work alone\n",
                1e6 / one, one / alone);
  }
  const double relay = reporter.time("BM_RelayRoundTrip/real_time/threads:1");
  if (relay > 0 && one > 0) {
    const std::string relay1 = "BM_RelayRoundTrip/real_time/threads:1";
    const std::string relay4 = "BM_RelayRoundTrip/real_time/threads:4";
    std::printf("relay round trips: %.0f per second on one connection (p50 %.0f us, p99 %.0f us), %.2fx the time of "
                "a sealed feed request; with 4 devices %.0f per second (p99 %.0f us)\n",
                reporter.counter(relay1, "items_per_second"), reporter.counter(relay1, "p50_us"),
                reporter.counter(relay1, "p99_us"), relay / one, reporter.counter(relay4, "items_per_second"),
                reporter.counter(relay4, "p99_us"));
  }
  benchmark::Shutdown();
  return 0;
}
