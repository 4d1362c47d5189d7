/*
 * Tests which monitor the customer display goes to, the JSON text of its reply, and the open and
 * close commands run in a headless app. The fixture's start() builds that app from a list of
 * monitors, the program's command table and the display's window event handler. Tests then call
 * commands by name from a window label and check the reply, the window's recorded operations and
 * its state. start() has to run before display() or a call, because the app pointer is null until
 * then. Failures are injected by operation name, before the command that should meet them.
 */
#include "customer_display/customer_display.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "headless_app.hpp"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempHome;

// All monitors share one name and a size of 1920 by 1080, so a case tells them apart by position
// alone.
fw::Monitor monitor(std::int32_t x, std::int32_t y) { return fw::Monitor{"m", {x, y}, {1920, 1080}, 1.0}; }

// With main's position known, the first monitor in list order at another position is chosen. With
// it unknown, the second monitor of the list is taken.
TEST(ChooseTarget, FirstMonitorElsewhereOrSecondWithoutMainPosition) {
  struct Case {
    std::optional<fw::Position> main;
    std::vector<fw::Monitor> monitors;
    std::optional<fw::Position> target;
  };
  // With main at (1920, 0) and monitors at x = 0, 1920 and 3840, the answer is (0, 0): list order
  // decides, not the neighbour to the right. Without a main position the same list gives (1920,
  // 0), and a list of one or none gives no target.
  const Case cases[] = {
      {fw::Position{0, 0}, {monitor(0, 0)}, std::nullopt},
      {fw::Position{0, 0}, {monitor(0, 0), monitor(1920, 0)}, fw::Position{1920, 0}},
      {fw::Position{1920, 0}, {monitor(0, 0), monitor(1920, 0)}, fw::Position{0, 0}},
      {fw::Position{1920, 0}, {monitor(0, 0), monitor(1920, 0), monitor(3840, 0)}, fw::Position{0, 0}},
      {fw::Position{0, 0}, {monitor(0, 0), monitor(0, 1080)}, fw::Position{0, 1080}},
      {std::nullopt, {monitor(0, 0), monitor(1920, 0), monitor(3840, 0)}, fw::Position{1920, 0}},
      {std::nullopt, {monitor(0, 0)}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {fw::Position{0, 0}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = customer_display::choose_target(c.main, c.monitors);
    // No choice becomes nullopt, so that both sides have the same type and "no target" can be
    // compared like a position.
    EXPECT_EQ(chosen ? std::optional(chosen->position) : std::nullopt, c.target);
  }
}

// The texts are compared whole, so key order and the lack of blanks are part of what is fixed
// here.
TEST(CustomerDisplayReply, WritesOnSecondScreenFirst) {
  EXPECT_EQ((customer_display::CustomerDisplayReply{true, false}.to_json_text()),
            R"({"onSecondScreen":true,"alreadyOpen":false})");
  EXPECT_EQ((customer_display::CustomerDisplayReply{false, true}.to_json_text()),
            R"({"onSecondScreen":false,"alreadyOpen":true})");
}

class CustomerDisplay : public testing::Test {
 protected:
  // Declared before the app, so it is destroyed after it: the temporary home outlasts the running
  // program.
  TempHome home;
  std::unique_ptr<HeadlessApp> running;

  void start(std::vector<fw::Monitor> monitors) {
    fw::Builder builder;
    builder.on_window_event(customer_display::on_window_event);
    builder.commands(app::kCommands);
    running = std::make_unique<HeadlessApp>(
        std::move(builder), testing_support::test_context({testing_support::hidden_main()}), std::move(monitors));
  }
  // Looks the window up anew at each call, so the result is null before creation and after
  // destruction. A test that needs the window object beyond its destruction must hold the pointer
  // itself.
  std::shared_ptr<fw::HeadlessWindow> display() { return running->window("customer-display"); }
};

// With a single monitor there is no target, so the window is centred instead. It is created hidden
// and without focus, and becomes visible by the later show.
TEST_F(CustomerDisplay, OneMonitorCentresAndReturnsFocus) {
  start({monitor(0, 0)});
  auto reply = running->call("main", "open_customer_display");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"({"onSecondScreen":false,"alreadyOpen":false})");
  ASSERT_TRUE(display());
  EXPECT_EQ(display()->config().title, "Customer display");
  EXPECT_EQ(display()->config().url, "pos/customer-display");
  EXPECT_EQ(display()->config().size, (fw::Size{1024, 768}));
  EXPECT_FALSE(display()->config().visible);
  EXPECT_FALSE(display()->config().focus);
  EXPECT_THAT(display()->operations(), testing::ElementsAre("center", "show"));
  EXPECT_TRUE(running->window("main")->focused());
}

TEST_F(CustomerDisplay, TwoMonitorsGoFullScreenOnTheOther) {
  start({monitor(0, 0), monitor(1920, 0)});
  auto reply = running->call("main", "open_customer_display");
  EXPECT_EQ(reply.json, R"({"onSecondScreen":true,"alreadyOpen":false})");
  // The order matters here: the window is moved while still hidden, then shown, and made full
  // screen last.
  EXPECT_THAT(display()->operations(), testing::ElementsAre("set_position", "show", "set_fullscreen"));
  EXPECT_EQ(*display()->outer_position(), (fw::Position{1920, 0}));
  EXPECT_TRUE(*display()->is_fullscreen());
  EXPECT_TRUE(running->window("main")->focused());
}

TEST_F(CustomerDisplay, MainOnTheSecondMonitorSendsTheDisplayToTheFirst) {
  start({monitor(0, 0), monitor(1920, 0)});
  // (2000, 100) is inside the second monitor, which covers x from 1920 to 3839, but is not its
  // corner. The main window's monitor must therefore be found by area, not by comparing positions.
  ASSERT_TRUE(running->window("main")->set_position(fw::Position{2000, 100}));
  running->call("main", "open_customer_display");
  EXPECT_EQ(*display()->outer_position(), (fw::Position{0, 0}));
}

// The operations add up over both calls: the first three come from the first open, the last two
// from the second. An already open display reports onSecondScreen as false even though it sits on
// the second monitor.
TEST_F(CustomerDisplay, SecondOpenOnlyUnminimisesAndShows) {
  start({monitor(0, 0), monitor(1920, 0)});
  running->call("main", "open_customer_display");
  display()->user_minimize();
  auto reply = running->call("customer-display", "open_customer_display");
  EXPECT_EQ(reply.json, R"({"onSecondScreen":false,"alreadyOpen":true})");
  EXPECT_THAT(display()->operations(),
              testing::ElementsAre("set_position", "show", "set_fullscreen", "unminimize", "show"));
  EXPECT_FALSE(*display()->is_minimized());
}

TEST_F(CustomerDisplay, FailedPlacementAnswersTheErrorWithoutFocusingMain) {
  start({monitor(0, 0), monitor(1920, 0)});
  // Full screen is the last placement step, so the window already exists when the command fails.
  running->backend().fail_operation("set_fullscreen");
  auto reply = running->call("main", "open_customer_display");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("injected failure: set_fullscreen")");
  EXPECT_FALSE(running->window("main")->focused());
  // The half-placed window counts as open.
  EXPECT_EQ(running->call("main", "open_customer_display").json, R"({"onSecondScreen":false,"alreadyOpen":true})");
}

// Unlike a failed placement, a refused creation leaves no window under the label.
TEST_F(CustomerDisplay, RefusedCreationAnswersTheError) {
  start({monitor(0, 0)});
  running->backend().fail_operation("create");
  auto reply = running->call("main", "open_customer_display");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("injected failure: create")");
  EXPECT_FALSE(display());
}

// Centring is the one placement step shown here whose failure still gives a normal reply.
TEST_F(CustomerDisplay, FailedCentringIsIgnored) {
  start({monitor(0, 0)});
  running->backend().fail_operation("center");
  EXPECT_EQ(running->call("main", "open_customer_display").json, R"({"onSecondScreen":false,"alreadyOpen":false})");
}

TEST_F(CustomerDisplay, CloseDestroysAndAnswersNullEvenWithoutWindow) {
  start({monitor(0, 0)});
  EXPECT_EQ(running->call("main", "close_customer_display").json, "null");
  running->call("main", "open_customer_display");
  EXPECT_EQ(running->call("main", "close_customer_display").json, "null");
  EXPECT_FALSE(display());
  // Opened again, it is created anew.
  EXPECT_EQ(running->call("main", "open_customer_display").json, R"({"onSecondScreen":false,"alreadyOpen":false})");
}

TEST_F(CustomerDisplay, ClosingMainDestroysTheDisplayAndEndsTheProgram) {
  start({monitor(0, 0), monitor(1920, 0)});
  running->call("main", "open_customer_display");
  // Held here because a lookup by label finds nothing once the window is destroyed, while the
  // object can still be asked for its state.
  auto shown = display();
  // The close is requested on the main thread. The wait below is bounded, so a loop kept alive by
  // the display shows up as a failed expectation.
  ASSERT_TRUE(running->app().run_on_main([&] { running->window("main")->request_close(); }));
  EXPECT_TRUE(running->wait_for_end(std::chrono::seconds(5)));
  EXPECT_FALSE(shown->is_visible().has_value());  // destroyed
}

}  // namespace
