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

TEST(App, FirstRegisteredStateWins) {
  RunningApp running{fw::Builder{}};
  EXPECT_TRUE(running.app().manage(Counter{1}));
  EXPECT_FALSE(running.app().manage(Counter{2}));
  EXPECT_EQ(running.app().state<Counter>()->value, 1);
  EXPECT_EQ(running.app().state<std::string>(), nullptr);
}

TEST(App, UnknownCommandsAndRefusedWindowsAreAnsweredByTheFramework) {
  fw::Builder builder;
  std::vector<std::string> handled;
  builder.invoke_handler([&](fw::NativeCall call) {
    if (call.command != "known") return false;
    handled.push_back(call.command);
    call.reply.resolve_null();
    return true;
  });
  builder.call_gate([](std::string_view window, std::string_view)
                        -> std::expected<std::optional<std::vector<fw::ResolvedCommand>>, std::monostate> {
    if (window == "intruder") return std::unexpected(std::monostate{});
    return std::nullopt;
  });
  RunningApp running{std::move(builder)};
  ReplyCapture capture;
  auto call = [&](std::string command, std::string window = "main") {
    running.app().post([&, command, window] {
      running.app().handle_call(make_call(command, fw::Json::object(), capture.channel(), &running.app(), window));
    });
  };
  call("known");
  call("Known ");
  call("known", "intruder");
  call("plugin:nothing|here");
  auto replies = capture.wait_for(4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].json, "null");
  EXPECT_EQ(replies[1].json, "\"Command Known  not found\"");
  EXPECT_EQ(replies[2].json, "\"Command known not allowed by ACL\"");
  EXPECT_EQ(replies[3].json, "\"Command plugin:nothing|here not found\"");
  EXPECT_EQ(handled.size(), 1u);
}

class EchoService : public fw::Service {
 public:
  std::string_view key() const override { return "echo"; }
  bool handle_call(std::string_view command, fw::NativeCall& call) override {
    if (command != "say") return false;
    call.reply.resolve(fw::Json(std::string(command)));
    return true;
  }
};

TEST(App, ServiceCommandsReachTheirService) {
  fw::Builder builder;
  builder.service(std::make_unique<EchoService>());
  RunningApp running{std::move(builder)};
  ReplyCapture capture;
  running.app().post([&] {
    running.app().handle_call(make_call("plugin:echo|say", fw::Json::object(), capture.channel(), &running.app()));
    running.app().handle_call(make_call("plugin:echo|shout", fw::Json::object(), capture.channel(), &running.app()));
  });
  auto replies = capture.wait_for(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].json, "\"say\"");
  EXPECT_EQ(replies[1].json, "\"Command plugin:echo|shout not found\"");
  EXPECT_EQ(running.app().service_keys(), std::vector<std::string_view>{"echo"});
}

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
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"show", "set_focus"}));
  running.backend().fail_operation("set_focus");
  EXPECT_EQ(main->set_focus().error(), "injected failure: set_focus");
}

TEST(App, ClosingTheLastWindowEndsTheLoop) {
  fw::Builder builder;
  std::vector<fw::WindowEventKind> seen;
  builder.on_window_event([&](fw::Window&, const fw::WindowEvent& e) { seen.push_back(e.kind); });
  RunningApp running{std::move(builder)};
  auto main = std::dynamic_pointer_cast<fw::HeadlessWindow>(running.app().get_window("main"));
  running.app().post([main] { main->request_close(); });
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
  running.backend().set_page_event_sink([&](std::string_view label, std::string_view event, std::string_view payload) {
    std::lock_guard lock(m);
    delivered.push_back(std::string(label) + " " + std::string(event) + " " + std::string(payload));
  });
  fw::WindowConfig second;
  second.label = "customer-display";
  ASSERT_TRUE(running.app().create_window(second));
  EXPECT_FALSE(running.app().create_window(second));
  running.app().emit("lan-hub:changed", fw::Json(12));
  std::lock_guard lock(m);
  EXPECT_EQ(delivered, (std::vector<std::string>{"main lan-hub:changed 12", "customer-display lan-hub:changed 12"}));
}

TEST(App, SetupErrorIsAFault) {
  EXPECT_DEATH(
      {
        fw::Builder builder;
        builder.setup([](fw::App&) -> std::expected<void, std::string> { return std::unexpected("unknown path"); });
        RunningApp running{std::move(builder)};
      },
      "panicked at .*\nFailed to setup app: error encountered during setup hook: unknown path");
}

}  // namespace
