/*
 * Checks how window geometry passes from one run of the program to the next through a JSON file in
 * a temporary home. A test lets a first headless run write that file, or writes it by hand, then
 * starts a run and calls restore on a window. First runs live in their own blocks because the
 * saved file is examined only after they are destroyed.
 */
#include "framework/services/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/run.hpp"
#include "headless_app.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempHome;

fw::Builder state_builder() {
  fw::Builder builder;
  builder.service(app::make_service("window-state"));
  return builder;
}

fw::WindowConfig display_window() {
  fw::WindowConfig display;
  display.label = "customer-display";
  display.visible = true;
  return display;
}

class WindowState : public testing::Test {
 protected:
  TempHome home;
  std::filesystem::path file() const { return home.data_dir("com.orlenta.test") / ".window-state.json"; }
  // Both results are dereferenced unchecked, so a file of at most 1 MiB holding valid JSON must
  // exist: call this after a run has ended or after write().
  support::Json saved() const { return *support::parse_json(*support::read_file_limited(file(), 1 << 20)); }
  // Call this before start(), so that the run finds the file. The temporary stream closes at the
  // end of its statement, so the text is written out on return.
  void write(std::string_view json) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << json;
  }
  std::unique_ptr<HeadlessApp> start(std::vector<fw::Monitor> monitors = {}) {
    return std::make_unique<HeadlessApp>(
        state_builder(), testing_support::test_context({testing_support::hidden_main(), display_window()}),
        std::move(monitors));
  }
  static fw::WindowStateService& service(HeadlessApp& running) {
    return *running.app().service<fw::WindowStateService>();
  }
};

TEST_F(WindowState, RoundTripAcrossTwoRunsWithoutVisibility) {
  {
    auto first = start();
    auto main = first->window("main");
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->set_size(fw::Size{1100, 720}));
    ASSERT_TRUE(main->set_position(fw::Position{40, 30}));
    ASSERT_TRUE(main->set_decorations(false));
  }
  // The whole document is compared, so a visibility key or an entry for the customer display would
  // fail the test too.
  support::Json expected = {{"main",
                             {{"width", 1100}, {"height", 720}, {"x", 40}, {"y", 30}, {"decorated", false},
                              {"maximized", false}, {"fullscreen", false}}}};
  EXPECT_EQ(saved(), expected);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

  auto second = start();
  auto main = second->window("main");
  // "main" is not restored on creation, only when asked.
  EXPECT_EQ(*main->outer_size(), (fw::Size{1280, 800}));
  EXPECT_TRUE(service(*second).restore(*main, 19));
  EXPECT_EQ(*main->outer_size(), (fw::Size{1100, 720}));
  EXPECT_EQ(*main->outer_position(), (fw::Position{40, 30}));
  EXPECT_FALSE(*main->is_decorated());
  EXPECT_FALSE(*main->is_visible());
}

TEST_F(WindowState, MaximisedWindowKeepsItsNormalGeometryAndComesBackMaximised) {
  {
    auto first = start();
    auto main = first->window("main");
    ASSERT_TRUE(main->set_size(fw::Size{1000, 700}));
    // Records 1000 x 700 while the window is still normal. The 1920 x 1080 set after maximising
    // plays the size of a maximised window and must not replace it in the file.
    first->app().run_on_main([&] { service(*first).capture(*main); });
    ASSERT_TRUE(main->set_maximized(true));
    ASSERT_TRUE(main->set_size(fw::Size{1920, 1080}));
  }
  EXPECT_EQ(saved()["main"]["width"], 1000);
  EXPECT_EQ(saved()["main"]["maximized"], true);
  auto second = start();
  auto main = second->window("main");
  EXPECT_TRUE(service(*second).restore(*main, 36));
  EXPECT_TRUE(*main->is_maximized());
}

TEST_F(WindowState, CustomerDisplayIsNeverSavedNorRestored) {
  write(R"({"customer-display":{"width":500,"height":400,"fullscreen":true}})");
  {
    auto first = start();
    auto display = first->window("customer-display");
    EXPECT_EQ(*display->outer_size(), (fw::Size{800, 600}));
    EXPECT_TRUE(service(*first).restore(*display, 63));
    EXPECT_FALSE(*display->is_fullscreen());
    ASSERT_TRUE(display->set_size(fw::Size{640, 480}));
  }
  EXPECT_EQ(saved()["customer-display"]["width"], 500);  // untouched
}

// The only monitor spans x from 0 to 1919, so x = 5000 lies outside it. The place is dropped, but
// the size from the same entry is still applied.
TEST_F(WindowState, PositionOffEveryMonitorIsNotRestored) {
  write(R"({"main":{"x":5000,"y":10,"width":900,"height":600}})");
  auto running = start({fw::Monitor{"a", {0, 0}, {1920, 1080}, 1.0}});
  auto main = running->window("main");
  auto before = *main->outer_position();
  EXPECT_TRUE(service(*running).restore(*main, 3));
  EXPECT_EQ(*main->outer_position(), before);
  EXPECT_EQ(*main->outer_size(), (fw::Size{900, 600}));
}

TEST_F(WindowState, PlaceBeyondTheSigned64BitRangeDoesNotWrapOntoAMonitor) {
  // 2^64 - 1 read as a signed number would be -1, a place on the left monitor.
  write(R"({"main":{"x":18446744073709551615,"y":10}})");
  // The left monitor covers x from -1280 to -1, so a wrapped -1 with y = 10 would count as on
  // screen and the window would move.
  auto running = start({fw::Monitor{"left", {-1280, 0}, {1280, 1024}, 1.0}, fw::Monitor{"a", {0, 0}, {1920, 1080}, 1.0}});
  auto main = running->window("main");
  auto before = *main->outer_position();
  EXPECT_TRUE(service(*running).restore(*main, 2));
  EXPECT_EQ(*main->outer_position(), before);
}

TEST_F(WindowState, UnusableFileIsAFreshStart) {
  // In turn: text that does not parse, JSON that is not an object, and an entry whose fields are
  // negative, a string and a fraction.
  for (std::string_view content : {"{not json", "[1,2]", R"({"main":{"width":-5,"height":"x","x":1.5}})"}) {
    write(content);
    auto running = start();
    auto main = running->window("main");
    EXPECT_TRUE(service(*running).restore(*main, 63)) << content;
    EXPECT_EQ(*main->outer_size(), (fw::Size{1280, 800})) << content;
    // An equal size alone could hide a call that set the default again, so the list of operations
    // must be empty as well.
    EXPECT_TRUE(main->operations().empty()) << content;
  }
}

TEST_F(WindowState, RestoreGoesOnPastAFailureAndReportsIt) {
  write(R"({"main":{"width":900,"height":600,"decorated":false}})");
  auto running = start();
  running->backend().fail_operation("set_decorations");
  auto main = running->window("main");
  auto result = service(*running).restore(*main, 19);
  EXPECT_FALSE(result);
  EXPECT_EQ(*main->outer_size(), (fw::Size{900, 600}));
}

}  // namespace
