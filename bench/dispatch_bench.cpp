// The dispatcher and reply path: matching a name, reading arguments, and a
// whole call (framework entry, dispatcher, command, reply) inline and as a
// task; and the inline call through the program's permission tables, printed
// at the end as a ratio to the same call without them. A task call's round
// trip is printed against its floor measured in the same run: a bare hand-off
// to a waiting thread and back, with the same waiting as the caller's.
// Run: build/release/bench/dispatch_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include "app/command_table.hpp"
#include "app/context.hpp"
#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/binding.hpp"
#include "framework/headless/headless_backend.hpp"
#include "ratio_reporter.hpp"

namespace {

void answer_null(fw::NativeCall& call) { call.reply.resolve_null(); }

void read_and_answer(fw::NativeCall& call) {
  auto port = fw::read_argument<std::string>(call, "port");
  if (!port) {
    call.reply.reject_text(port.error());
    return;
  }
  auto baud_rate = fw::read_argument<std::uint32_t>(call, "baudRate");
  if (!baud_rate) {
    call.reply.reject_text(baud_rate.error());
    return;
  }
  call.reply.resolve_null();
}

void open_port(std::string, std::uint32_t) {}

// The hand-written starts above are the floor of the bound row.
constexpr auto kBenchRows = fw::sorted_by_length(std::array{
    fw::CommandEntry{"inline_null", fw::Runs::Inline, &answer_null},
    fw::CommandEntry{"inline_args", fw::Runs::Inline, &read_and_answer},
    fw::row<"inline_bound", &open_port, fw::Inline, fw::Arg<std::string, "port">, fw::Arg<std::uint32_t, "baudRate">>(),
    fw::CommandEntry{"task_null", fw::Runs::Task, &answer_null},
});
constexpr fw::CommandSet kBenchCommands{kBenchRows};

// Counts answers; a waiter can block until a given count is reached.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  void wait_for(std::uint64_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
};

// Without permission tables every call passes untested; with the program's
// own tables, the bench commands are granted as the program's commands are.
std::unique_ptr<fw::App> make_app(bool with_permissions = false) {
  fw::Builder builder;
  builder.commands(kBenchCommands);
  fw::AppContext context;
  if (with_permissions) {
    context.permissions = app::build_context().permissions;
    auto& allowed = context.permissions->allowed_commands;
    allowed["inline_null"] = allowed.at("print_raw");
  }
  return std::move(*builder.build(std::move(context), std::make_unique<fw::HeadlessBackend>()));
}

fw::NativeCall make_call(fw::App& app, const char* name, const fw::Json& args, Answers& answers) {
  fw::NativeCall call;
  call.command = name;
  call.body = args;
  call.webview = fw::WebviewRef(&app, "main");
  call.origin = fw::CallOrigin::local();
  call.reply = fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([&answers](fw::Reply reply) {
    // Every call of this benchmark succeeds; anything else would measure the wrong path.
    if (!reply.ok) std::abort();
    answers.add();
  }));
  return call;
}

void BM_MatchKnownName(benchmark::State& state) {
  std::string name = "lan_private_addresses";
  for (auto _ : state) benchmark::DoNotOptimize(app::kCommands.find(name));
}
BENCHMARK(BM_MatchKnownName);

void BM_MatchUnknownName(benchmark::State& state) {
  std::string name = "lan_private_addresseS";
  for (auto _ : state) benchmark::DoNotOptimize(app::kCommands.find(name));
}
BENCHMARK(BM_MatchUnknownName);

// The check alone, on the program's tables: a key near the end of the
// table, admitted by one entry of two windows.
void BM_CheckCommandAccess(benchmark::State& state) {
  auto tables = app::build_context().permissions;
  const auto origin = fw::CallOrigin::local();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fw::check_command_access(*tables, "serial_write", "main", "main", origin));
  }
}
BENCHMARK(BM_CheckCommandAccess);

void run_inline_calls(benchmark::State& state, const char* command, const fw::Json& args,
                      bool with_permissions = false) {
  auto app = make_app(with_permissions);
  Answers answers;
  for (auto _ : state) app->handle_call(make_call(*app, command, args, answers));
  state.SetItemsProcessed(static_cast<std::int64_t>(answers.count));
}

void BM_InlineCall(benchmark::State& state) { run_inline_calls(state, "inline_null", fw::Json::object()); }
BENCHMARK(BM_InlineCall);

void BM_InlineCallThroughPermissions(benchmark::State& state) {
  run_inline_calls(state, "inline_null", fw::Json::object(), true);
}
BENCHMARK(BM_InlineCallThroughPermissions);

void BM_InlineCallWithArguments(benchmark::State& state) {
  run_inline_calls(state, "inline_args",
                   {{"port", "/dev/ttyUSB0"}, {"baudRate", 9600}, {"data", {27, 112, 0, 25, 250}}});
}
BENCHMARK(BM_InlineCallWithArguments);

void BM_InlineCallBoundByRow(benchmark::State& state) {
  run_inline_calls(state, "inline_bound",
                   {{"port", "/dev/ttyUSB0"}, {"baudRate", 9600}, {"data", {27, 112, 0, 25, 250}}});
}
BENCHMARK(BM_InlineCallBoundByRow);

void BM_TaskCallRoundTrip(benchmark::State& state) {
  auto app = make_app();
  Answers answers;
  fw::Json args = fw::Json::object();
  std::uint64_t sent = 0;
  for (auto _ : state) {
    app->handle_call(make_call(*app, "task_null", args, answers));
    answers.wait_for(++sent);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_TaskCallRoundTrip)->UseRealTime();

// The floor: one thread hands a job to another thread that sleeps waiting
// for work, which answers back; two wake-ups and nothing else.
void BM_BareHandOffAndBack(benchmark::State& state) {
  Answers answers;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::uint64_t handed = 0;
  bool stop = false;
  std::thread worker([&] {
    std::uint64_t done = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return handed > done || stop; });
        if (stop) return;
        ++done;
      }
      answers.add();
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      ++handed;
    }
    work_ready.notify_one();
    answers.wait_for(++sent);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  work_ready.notify_one();
  worker.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_BareHandOffAndBack)->UseRealTime();

void BM_TaskCallsInFlight(benchmark::State& state) {
  auto app = make_app();
  Answers answers;
  fw::Json args = fw::Json::object();
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < batch; ++i) app->handle_call(make_call(*app, "task_null", args, answers));
    sent += batch;
    answers.wait_for(sent);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_TaskCallsInFlight)->Arg(64)->UseRealTime();

double thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// What the permission check adds to an inline call: batches of calls without
// and with the program's tables, alternated so that the load of a shared
// machine hits both alike, each side counted with its best batch.
void print_permission_check_ratio() {
  auto bare = make_app(false);
  auto checked = make_app(true);
  Answers answers;
  const fw::Json args = fw::Json::object();
  constexpr int kRounds = 30;
  constexpr int kCalls = 20000;
  auto batch = [&](fw::App& app) {
    const double start = thread_cpu_ns();
    for (int i = 0; i < kCalls; ++i) app.handle_call(make_call(app, "inline_null", args, answers));
    return (thread_cpu_ns() - start) / kCalls;
  };
  double best_bare = std::numeric_limits<double>::infinity();
  double best_checked = best_bare;
  for (int round = 0; round < kRounds; ++round) {
    best_bare = std::min(best_bare, batch(*bare));
    best_checked = std::min(best_checked, batch(*checked));
  }
  std::printf("an inline call through the permission check: %.0f ns against %.0f ns without it, %.2fx\n",
              best_checked, best_bare, best_checked / best_bare);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_real_time("task call round trip", "BM_TaskCallRoundTrip");
  reporter.print_ratio("task call round trip", "BM_TaskCallRoundTrip", "BM_BareHandOffAndBack");
  print_permission_check_ratio();
  benchmark::Shutdown();
  return 0;
}
