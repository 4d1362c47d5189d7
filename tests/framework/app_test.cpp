/*
 * Tests the application core on a headless backend: shared state, the path of a call through
 * permissions to a service or handler, the life of windows, events to pages, and a failing setup
 * hook. A test fills a Builder and moves it into RunningApp, whose event loop then runs apart from
 * the test's thread. Work reaches the main thread by post, by run_on_main or through window
 * operations. Replies to posted calls come back later, so ReplyCapture gathers them and the test
 * waits for the expected number.
 */
#include "framework/core/app.hpp"

#include <gtest/gtest.h>

#include "common/reply_capture.hpp"
#include "headless_app.hpp"
#include "framework/headless/headless_window.hpp"

namespace {

using testing_support::make_call;
using testing_support::ReplyCapture;
using RunningApp = testing_support::HeadlessApp;

struct Counter {
  int value = 0;
};

// State is stored by type: a second Counter is refused and the first value stays. Asking for a
// type that was not registered gives a null pointer, not an error.
TEST(App, FirstRegisteredStateWins) {
  RunningApp running{fw::Builder{}};
  EXPECT_TRUE(running.app().manage(Counter{1}));
  EXPECT_FALSE(running.app().manage(Counter{2}));
  EXPECT_EQ(running.app().state<Counter>()->value, 1);
  EXPECT_EQ(running.app().state<std::string>(), nullptr);
}

// Builds a permission entry that admits local calls from the given window patterns. The compile
// result is used unchecked, so the patterns passed in must be valid.
fw::ResolvedCommand local_entry(std::initializer_list<std::string_view> windows) {
  std::vector<fw::GlobPattern> patterns;
  for (auto window : windows) patterns.push_back(*fw::GlobPattern::compile(window));
  return fw::ResolvedCommand{fw::LocalOrigin{}, fw::GlobPatterns(std::move(patterns)), {}, std::nullopt};
}

class EchoService : public fw::Service {
 public:
  std::string_view key() const override { return "echo"; }
  // Returning false leaves the reply untouched and tells the app that the command is unknown here;
  // the app then answers "Command shout not found" itself.
  bool handle_call(std::string_view command, fw::NativeCall& call) override {
    if (command != "say") return false;
    call.reply.resolve(fw::Json(std::string(command)));
    return true;
  }
};

// Every call passes the context's permission tables first; what they admit
// goes to a service ("plugin:<service>|<command>") or the program's handler.
TEST(App, CallsPassThePermissionTablesBeforeAnyHandler) {
  auto context = testing_support::test_context({testing_support::hidden_main()});
  context.permissions = std::make_shared<fw::PermissionTables>();
  auto& allowed = context.permissions->allowed_commands;
  // Some admitted keys have nothing behind them. They separate the two kinds of refusal: "not
  // found" comes from dispatch after the tables let a call in, "not allowed by ACL" from the
  // tables. "plugin:echo|whisper" is left out on purpose for the second kind.
  for (const char* key : {"known", "unknown", "plugin:echo|say", "plugin:echo|shout", "plugin:echo|say|extra",
                          "plugin:nothing|here"}) {
    allowed[key] = {local_entry({"main"})};
  }

  fw::Builder builder;
  builder.service(std::make_unique<EchoService>());
  std::vector<std::optional<std::vector<fw::ResolvedCommand>>> seen_entries;
  builder.invoke_handler([&](fw::NativeCall call) {
    // Returning false without using the reply makes the app answer that the command was not found.
    if (call.command != "known") return false;
    seen_entries.push_back(call.acl);
    call.reply.resolve_null();
    return true;
  });
  RunningApp running{std::move(builder), std::move(context)};
  ReplyCapture capture;
  struct Case {
    std::string command;
    std::string window;
    bool local;
    std::string answer;
  };
  // Command and window are matched with regard to case, so "Known" and "Main" are refused. The
  // tables look up the whole key, but the service gets just the part between the first and second
  // bar: "plugin:echo|say|extra" needs its own entry and then reaches the service as "say". A
  // refusal names the whole key, while a missing service command is named without its prefix.
  const std::vector<Case> cases = {
      {"known", "main", true, "null"},
      {"unknown", "main", true, "\"Command unknown not found\""},
      {"Known", "main", true, "\"Command Known not allowed by ACL\""},
      {"known", "Main", true, "\"Command known not allowed by ACL\""},
      {"known", "customer-display", true, "\"Command known not allowed by ACL\""},
      {"known", "main", false, "\"Command known not allowed by ACL\""},
      {"plugin:echo|say", "main", true, "\"say\""},
      {"plugin:echo|say|extra", "main", true, "\"say\""},
      {"plugin:echo|shout", "main", true, "\"Command shout not found\""},
      {"plugin:nothing|here", "main", true, "\"plugin nothing not found\""},
      {"plugin:echo|whisper", "main", true, "\"Command plugin:echo|whisper not allowed by ACL\""},
  };
  for (const auto& c : cases) {
    // The case is copied because the loop moves on before the posted work runs. The other captures
    // are references, which holds because the test waits for the replies before leaving.
    running.app().post([&, c] {
      auto call = make_call(c.command, fw::Json::object(), capture.channel(), &running.app(), c.window);
      // The same command and window are refused once the origin is remote, because the entry
      // admits local calls.
      if (!c.local) call.origin = fw::CallOrigin::remote("https://elsewhere.example/index.html");
      running.app().handle_call(std::move(call));
    });
  }
  auto replies = capture.wait_for(cases.size());
  ASSERT_EQ(replies.size(), cases.size());
  // Replies are matched to cases by index, so this relies on posted calls being run and answered
  // in the order they were posted.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(replies[i].json, cases[i].answer) << cases[i].command << " from " << cases[i].window;
  }
  // The admitting entry travelled with the call.
  ASSERT_EQ(seen_entries.size(), 1u);
  ASSERT_TRUE(seen_entries[0].has_value());
  EXPECT_EQ(*seen_entries[0], (std::vector<fw::ResolvedCommand>{local_entry({"main"})}));
}

// Without tables a call carries no permission entry, and even a label that belongs to no window is
// served.
TEST(App, WithoutPermissionTablesCallsPassUntested) {
  fw::Builder builder;
  builder.service(std::make_unique<EchoService>());
  bool untested = false;
  builder.invoke_handler([&](fw::NativeCall call) {
    untested = !call.acl.has_value();
    call.reply.resolve_null();
    return true;
  });
  RunningApp running{std::move(builder)};
  EXPECT_EQ(running.call("anywhere", "anything").json, "null");
  EXPECT_TRUE(untested);
  // The handler above would answer null to anything, so "say" proves that a plugin call goes to
  // its service instead.
  EXPECT_EQ(running.call("main", "plugin:echo|say").json, "\"say\"");
  EXPECT_EQ(running.app().service_keys(), std::vector<std::string_view>{"echo"});
}

// The hook may look up configured windows, because they are created before it runs. The flag is
// read straight after construction, so the constructor must not return before setup has finished.
TEST(App, ConfiguredWindowsExistBeforeSetupRuns) {
  fw::Builder builder;
  bool main_existed = false;
  builder.setup([&](fw::App& app) -> std::expected<void, std::string> {
    main_existed = app.get_window("main") != nullptr;
    return {};
  });
  RunningApp running{std::move(builder)};
  EXPECT_TRUE(main_existed);
  auto main = running.app().get_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(*main->is_visible());
}

TEST(App, WindowOperationsRunOnTheMainThreadFromAnyThread) {
  RunningApp running{fw::Builder{}};
  auto main = std::dynamic_pointer_cast<fw::HeadlessWindow>(running.app().get_window("main"));
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->set_focus());
  EXPECT_TRUE(*main->is_visible());
  // Queries such as is_visible are not recorded; the list holds just the operations that change
  // the window.
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"show", "set_focus"}));
  running.backend().fail_operation("set_focus");
  // An injected failure affects later calls too: the same operation succeeded on this window a
  // moment ago.
  EXPECT_EQ(main->set_focus().error(), "injected failure: set_focus");
}

TEST(App, ClosingTheLastWindowEndsTheLoop) {
  fw::Builder builder;
  std::vector<fw::WindowEventKind> seen;
  builder.on_window_event([&](fw::Window&, const fw::WindowEvent& e) { seen.push_back(e.kind); });
  RunningApp running{std::move(builder)};
  auto main = std::dynamic_pointer_cast<fw::HeadlessWindow>(running.app().get_window("main"));
  // The copy of the pointer keeps the window object alive until the posted work has run.
  running.app().post([main] { main->request_close(); });
  // Joining first makes it correct to read the events without a lock, since the loop that records
  // them has ended.
  EXPECT_EQ(running.join(), 0);
  EXPECT_EQ(seen, (std::vector<fw::WindowEventKind>{fw::WindowEventKind::CloseRequested,
                                                    fw::WindowEventKind::Destroyed}));
  EXPECT_EQ(running.app().get_window("main"), nullptr);
  // The loop has ended: the main-thread executor refuses work.
  EXPECT_EQ(running.app().run_on_main([] { return 1; }).error(), fw::kLoopEnded);
}

TEST(App, EventsReachEveryPage) {
  fw::Builder builder;
  RunningApp running{std::move(builder)};
  std::mutex m;
  std::vector<std::string> delivered;
  // The sink may run on a different thread than the test, so the list is guarded on both sides.
  running.backend().set_page_event_sink([&](std::string_view label, std::string_view event, std::string_view payload) {
    std::lock_guard lock(m);
    delivered.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
  });
  fw::WindowConfig second;
  second.label = "customer-display";
  ASSERT_TRUE(running.app().create_window(second));
  // A label can be used by one window at a time, so the second creation fails and adds no further
  // receiver.
  EXPECT_FALSE(running.app().create_window(second));
  running.app().emit("lan-hub:changed", fw::Json(12));
  std::lock_guard lock(m);
  // The list is read without waiting, so emit must have delivered to both pages before it returns.
  // The payload arrives as JSON text.
  EXPECT_EQ(delivered, (std::vector<std::string>{"main lan-hub:changed 12", "customer-display lan-hub:changed 12"}));
}

TEST(App, SetupErrorIsAFault) {
  // A death test runs the block in a child process, so the fault does not end the test program.
  // Builder and app are made inside the block for that reason, and ".*" in the pattern stands for
  // the source location.
  EXPECT_DEATH(
      {
        fw::Builder builder;
        builder.setup([](fw::App&) -> std::expected<void, std::string> { return std::unexpected("unknown path"); });
        RunningApp running{std::move(builder)};
      },
      "panicked at .*\nFailed to setup app: error encountered during setup hook: unknown path");
}

}  // namespace
