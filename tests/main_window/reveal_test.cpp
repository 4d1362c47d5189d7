/*
 * Reveals a hidden main window by each route that leads there: the ready command, a direct call, a
 * second launch and the fallback started with setup. The windows are headless and record their
 * operations by name, so the tests check order and number as well as the final state. The routes
 * share one flag, main_window_revealed, which lets only the first of them show the window. Saved
 * window state is written to disk before the application starts.
 */
#include "main_window/reveal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "headless_app.hpp"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempHome;

// An empty colour means that the text must be refused.
struct ColourCase {
  std::string text;
  std::optional<fw::Rgba> colour;
};

TEST(ParseBackground, AcceptsOnlyNumberSignAndSixHexDigits) {
  // The first row reads as 0x1a = 26, 0x2B = 43 and 0x3c = 60, with alpha always 255. White space
  // around the text is dropped, including the no-break and em spaces of the third row, but a space
  // after the number sign is refused.
  const ColourCase cases[] = {
      {"  #1a2B3c  ", fw::Rgba{26, 43, 60, 255}},
      {"#000000", fw::Rgba{0, 0, 0, 255}},
      {"\u00A0#FFffFF\u2003", fw::Rgba{255, 255, 255, 255}},
      {"1A2B3C", std::nullopt},
      {"#1A2B3", std::nullopt},
      {"#1A2B3C4", std::nullopt},
      {"##1A2B3C", std::nullopt},
      {"#1G2B3C", std::nullopt},
      {"# 1A2B3C", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(main_window::parse_background(c.text), c.colour) << c.text;
}

// Leaves out the setup step, so no fallback timer can reveal the window in the middle of a test.
// The one test of the fallback adds it.
fw::Builder reveal_builder() {
  fw::Builder builder;
  builder.service(app::make_service("window-state"));
  builder.commands(app::kCommands);
  return builder;
}

int count(const std::vector<std::string>& ops, std::string_view name) {
  return static_cast<int>(std::ranges::count(ops, name));
}

class Reveal : public testing::Test {
 protected:
  // Declared before the application so that it is destroyed after it.
  TempHome home;
  std::unique_ptr<HeadlessApp> running;

  void start() {
    running = std::make_unique<HeadlessApp>(reveal_builder(),
                                            testing_support::test_context({testing_support::hidden_main()}));
  }
  void save_state(const std::string& json) {
    auto folder = home.data_dir("com.orlenta.test");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".window-state.json") << json;
  }
  // Looks the window up anew at each call, so it needs an application in `running`.
  std::shared_ptr<fw::HeadlessWindow> main() { return running->window("main"); }
};

TEST_F(Reveal, ReadyFromMainColoursThenShowsAndFocuses) {
  start();
  EXPECT_FALSE(*main()->is_visible());
  auto reply = running->call("main", "app_window_ready", {{"background", "  #1a2B3c  "}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_TRUE(*main()->is_visible());
  EXPECT_TRUE(main()->focused());
  EXPECT_EQ(main()->background(), (fw::Rgba{26, 43, 60, 255}));
  // The colour is set while the window is still hidden, so it does not appear first in its old
  // background.
  EXPECT_THAT(main()->operations(), testing::ElementsAre("set_background_color", "show", "set_focus"));
  EXPECT_TRUE(main_window::main_window_revealed.load());
}

TEST_F(Reveal, UnusableColourOrNoColourStillReveals) {
  for (const fw::Json& args : {fw::Json{{"background", "1A2B3C"}}, fw::Json{{"background", nullptr}},
                               fw::Json::object()}) {
    // The flag outlives each application: without this, only the first round would reveal its
    // window.
    main_window::main_window_revealed = false;
    start();
    auto reply = running->call("main", "app_window_ready", args);
    EXPECT_TRUE(reply.ok) << args;
    EXPECT_TRUE(*main()->is_visible()) << args;
    EXPECT_EQ(count(main()->operations(), "set_background_color"), 0) << args;
    EXPECT_EQ(main()->background(), (fw::Rgba{0xF5, 0xF5, 0xF7, 0xFF}));
    // start() builds the new application before it lets go of the old one, so without this two
    // would be alive at once.
    running.reset();
  }
}

TEST_F(Reveal, ANumberBackgroundIsAnArgumentErrorAndRevealsNothing) {
  start();
  // Null counts as no colour, but a number fails as an argument before the reveal begins, so the
  // flag is not spent either.
  auto reply = running->call("main", "app_window_ready", {{"background", 42}});
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.json, testing::StartsWith("\"invalid args `background` for command `app_window_ready`: "));
  EXPECT_FALSE(*main()->is_visible());
  EXPECT_FALSE(main_window::main_window_revealed.load());
}

TEST_F(Reveal, ReadyFromCustomerDisplayChangesNothing) {
  fw::WindowConfig display = testing_support::hidden_main();
  display.label = "customer-display";
  running = std::make_unique<HeadlessApp>(
      reveal_builder(), testing_support::test_context({testing_support::hidden_main(), display}));
  // The colour is a valid one, so it is the calling window's label alone that makes the command do
  // nothing.
  auto reply = running->call("customer-display", "app_window_ready", {{"background", "#112233"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_TRUE(main()->operations().empty());
  EXPECT_TRUE(running->window("customer-display")->operations().empty());
  EXPECT_FALSE(main_window::main_window_revealed.load());
}

TEST_F(Reveal, LaterReadyAppliesColourWithoutShowingAgain) {
  start();
  running->call("main", "app_window_ready", {{"background", "#010203"}});
  // The colour is applied at each call, here 0x0a, 0x0b, 0x0c = 10, 11, 12, while show and focus
  // belong to the first call only.
  running->call("main", "app_window_ready", {{"background", "#0a0b0c"}});
  EXPECT_EQ(main()->background(), (fw::Rgba{10, 11, 12, 255}));
  EXPECT_EQ(count(main()->operations(), "show"), 1);
  EXPECT_EQ(count(main()->operations(), "set_focus"), 1);
}

TEST_F(Reveal, FailedWindowOperationsAreIgnored) {
  start();
  running->backend().fail_operation("set_background_color");
  running->backend().fail_operation("show");
  auto reply = running->call("main", "app_window_ready", {{"background", "#010203"}});
  EXPECT_TRUE(reply.ok);
  // Failed operations are recorded too. The list shows that a failure stops none of the steps
  // after it.
  EXPECT_THAT(main()->operations(), testing::ElementsAre("set_background_color", "show", "set_focus"));
}

TEST_F(Reveal, RestoresSavedMaximisedAndFullScreenOnly) {
  save_state(R"({"main":{"maximized":true,"fullscreen":true,"width":900,"height":700,"x":5,"y":6}})");
  start();
  // No setup ran here, so the saved 900 by 700 stays unused and the window keeps its 1280 by 800.
  main_window::reveal_main_window_once(running->app());
  EXPECT_TRUE(*main()->is_maximized());
  EXPECT_TRUE(*main()->is_fullscreen());
  EXPECT_EQ(*main()->outer_size(), (fw::Size{1280, 800}));  // size is setup's part, not the reveal's
}

TEST_F(Reveal, SavedNormalStateDoesNotUnmaximise) {
  save_state(R"({"main":{"maximized":false,"fullscreen":false}})");
  start();
  // Maximised by hand first, so that applying the saved false would be noticed. Full screen is
  // treated differently: its saved false is still passed on, hence the one set_fullscreen below.
  ASSERT_TRUE(main()->set_maximized(true));
  main_window::reveal_main_window_once(running->app());
  EXPECT_TRUE(*main()->is_maximized());
  EXPECT_EQ(count(main()->operations(), "set_fullscreen"), 1);
}

TEST_F(Reveal, NoMainWindowSpendsTheReveal) {
  running = std::make_unique<HeadlessApp>(reveal_builder(), testing_support::test_context({}));
  // Without a main window the call still uses up the flag, so the window created next stays hidden
  // at the second call.
  main_window::reveal_main_window_once(running->app());
  ASSERT_TRUE(running->app().create_window(testing_support::hidden_main()));
  main_window::reveal_main_window_once(running->app());
  EXPECT_FALSE(*main()->is_visible());
}

TEST_F(Reveal, ConcurrentCallersRevealOnce) {
  start();
  std::vector<std::thread> callers;
  // Eight threads race for the flag, and just one of them may get to show the window.
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { main_window::reveal_main_window_once(running->app()); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(count(main()->operations(), "show"), 1);
  EXPECT_TRUE(*main()->is_visible());
}

TEST_F(Reveal, SecondLaunchRevealsThenUnminimisesAndFocuses) {
  start();
  main_window::on_second_instance(running->app(), {"orlenta-pos", "--x"}, "/tmp");
  // The first two operations come from the reveal, which had not happened yet, and the last two
  // from the second launch itself, hence two set_focus.
  EXPECT_THAT(main()->operations(), testing::ElementsAre("show", "set_focus", "unminimize", "set_focus"));
  main()->user_minimize();
  // The reveal is spent by now, so this launch only unminimises and focuses, and show stays at
  // one.
  main_window::on_second_instance(running->app(), {}, "");
  EXPECT_FALSE(*main()->is_minimized());
  EXPECT_TRUE(main()->focused());
  EXPECT_EQ(count(main()->operations(), "show"), 1);
}

TEST_F(Reveal, SecondLaunchLeavesAHiddenRevealedWindowHidden) {
  start();
  main_window::reveal_main_window_once(running->app());
  ASSERT_TRUE(main()->hide());
  // Unminimise and focus do not bring back a window hidden after its reveal.
  main_window::on_second_instance(running->app(), {}, "");
  EXPECT_FALSE(*main()->is_visible());
}

TEST_F(Reveal, SetupRestoresPlaceAndFallbackRevealsAfterThreeSeconds) {
  save_state(R"({"main":{"width":1100,"height":700,"x":100,"y":50,"decorated":false,"maximized":true}})");
  fw::Builder builder = reveal_builder();
  builder.setup(app::setup_app);
  running = std::make_unique<HeadlessApp>(std::move(builder),
                                          testing_support::test_context({testing_support::hidden_main()}));
  // Setup restored size, place and decorations, not the maximised state, and left the window hidden.
  EXPECT_EQ(*main()->outer_size(), (fw::Size{1100, 700}));
  EXPECT_EQ(*main()->outer_position(), (fw::Position{100, 50}));
  EXPECT_FALSE(*main()->is_decorated());
  EXPECT_FALSE(*main()->is_maximized());
  EXPECT_FALSE(*main()->is_visible());
  // Polls instead of sleeping a fixed time: the test ends soon after the reveal, and ten seconds
  // leave a slow machine room beyond the three.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*main()->is_visible() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(*main()->is_visible());
  // The saved maximised state, held back by setup, comes with the reveal.
  EXPECT_TRUE(*main()->is_maximized());
  // Keeps the application alive for the fallback thread, which holds its handle.
  running.reset();
}

}  // namespace
