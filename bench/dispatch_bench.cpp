// The dispatcher and reply path: matching a name, reading arguments, and a
// whole call (framework entry, dispatcher, command, reply) inline and as a task.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "app/binding.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "framework/headless/headless_backend.hpp"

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
constexpr app::CommandTable kBenchCommands{std::array{
    app::CommandEntry{"inline_null", app::Runs::Inline, &answer_null},
    app::CommandEntry{"inline_args", app::Runs::Inline, &read_and_answer},
    app::row<"inline_bound", &open_port, app::Inline, app::Arg<std::string, "port">,
             app::Arg<std::uint32_t, "baudRate">>(),
    app::CommandEntry{"task_null", app::Runs::Task, &answer_null},
}};

// Counts answers; a waiter can block until a given count is reached.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  void wait_for(std::uint64_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
};

std::unique_ptr<fw::App> make_app() {
  fw::Builder builder;
  builder.invoke_handler([](fw::NativeCall call) {
    const app::CommandEntry* entry = kBenchCommands.find(call.command);
    return app::dispatch_entry(entry, std::move(call));
  });
  return std::move(*builder.build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>()));
}

fw::NativeCall make_call(fw::App& app, const char* name, const fw::Json& args, Answers& answers) {
  fw::NativeCall call;
  call.command = name;
  call.body = args;
  call.webview = fw::WebviewRef(&app, "main");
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

void run_inline_calls(benchmark::State& state, const char* command, const fw::Json& args) {
  auto app = make_app();
  Answers answers;
  for (auto _ : state) app->handle_call(make_call(*app, command, args, answers));
  state.SetItemsProcessed(static_cast<std::int64_t>(answers.count));
}

void BM_InlineCall(benchmark::State& state) { run_inline_calls(state, "inline_null", fw::Json::object()); }
BENCHMARK(BM_InlineCall);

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

}  // namespace

BENCHMARK_MAIN();
