// The program's windows for real: GTK, WebKitGTK, an X server and a window
// manager (run under with-display.sh).

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "gui/gui_app.hpp"

namespace {

using gui_testing::eventually;
using gui_testing::GuiApp;
using gui_testing::kMainTitle;
using gui_testing::kStartLimit;
using gui_testing::shown_window;
using gui_testing::visible_window;
using gui_testing::window_geometry;

using namespace std::chrono_literals;

bool main_visible(GuiApp& gui) { return gui.app().get_window("main")->is_visible().value_or(false); }

// Checks that "main" is still hidden, where that can be seen: a look taken
// after the reveal's fallback may have run (a busy machine gets there late)
// proves nothing either way.
void expect_main_still_hidden(GuiApp& gui) {
  const bool shown = main_visible(gui) || !visible_window(kMainTitle).empty();
  if (gui.before_fallback()) {
    EXPECT_FALSE(shown);
  }
}

TEST(Gui, PageCallsCommandsAndReceivesEvents) {
  GuiApp gui(R"JS(
    api.listen('test:ping', (e) => report({ event: e.event, payload: e.payload }));
    api.invoke('lan_private_addresses').then((v) => report({ ok: Array.isArray(v) }), (e) => report({ error: e }));
    api.invoke('no_such_command', {}).then((v) => report({ ok: v }), (e) => report({ error: e }));
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"ok", true}}));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"error", "Command no_such_command not allowed by ACL"}}));
  gui.app().emit("test:ping", fw::Json{{"n", 1}, {"text", "é\u2028</script>"}});
  EXPECT_EQ(gui.next_report(), (fw::Json{{"event", "test:ping"}, {"payload", {{"n", 1}, {"text", "é\u2028</script>"}}}}));
}

TEST(Gui, CallsWithoutThisRunsKeyAreDropped) {
  GuiApp gui(R"JS(
    const channel = window.webkit.messageHandlers.orlenta;
    channel.postMessage(JSON.stringify({ key: 'guess', id: 99, cmd: 'test_report', args: { value: 'no key' } }));
    channel.postMessage(JSON.stringify({ id: 98, cmd: 'test_report', args: { value: 'no key at all' } }));
    report('after');
  )JS");
  // Messages are handled in the order posted: had either been taken, it would come first.
  EXPECT_EQ(gui.next_report(), "after");
  EXPECT_FALSE(gui.reports().next(std::chrono::milliseconds(500)));
}

// A call's answer goes to the promise of the page that made it: a page that
// replaced it, whose own calls count from the same start, never gets it. (The
// replaced page may still be kept, suspended, and then receives its own.)
TEST(Gui, AnAnswerReachesOnlyThePageThatAsked) {
  GuiApp gui(R"JS(
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      api.invoke('test_hold').then((v) => report({ first_page: v }));
      report('holding').then(() => location.reload());
    } else {
      api.invoke('test_hold').then((v) => report({ second_page: v }));
      report('reloaded');
    }
  )JS");
  EXPECT_EQ(gui.next_report(), "holding");
  EXPECT_EQ(gui.next_report(), "reloaded");
  ASSERT_EQ(gui.held().size(), 2u);
  EXPECT_TRUE(gui.held().answer_oldest("for the first page"));
  EXPECT_TRUE(gui.held().answer_oldest("for the second page"));
  const fw::Json second{{"second_page", "for the second page"}};
  // The second page's answer may come late on a loaded machine; anything
  // after it comes within a second.
  std::vector<fw::Json> answered;
  while (std::ranges::count(answered, second) == 0) {
    auto report = gui.reports().next(kStartLimit);
    if (!report) break;
    answered.push_back(report->value);
  }
  while (auto report = gui.reports().next(1s)) answered.push_back(report->value);
  EXPECT_EQ(std::ranges::count(answered, second), 1) << fw::Json(answered);
  for (const fw::Json& report : answered) {
    if (report != second) {
      EXPECT_EQ(report, (fw::Json{{"first_page", "for the first page"}}));
    }
  }
}

// The real window's calls pass the permission tables: start at login is
// granted to "main" only, printing to both.
// Bytes answers reach the page as Uint8Arrays through the reply to the call's
// own message: every byte value intact, empty and large ones, beside a
// record's other members; an error is still an error, answered once.
TEST(Gui, BytesReachThePageIntactAsUint8Arrays) {
  GuiApp gui(R"JS(
    const kind = (v) => Object.prototype.toString.call(v);
    (async () => {
      const out = {};
      const edge = await api.invoke('test_bytes', { hex: '00ff80c328fe7f0a22' });
      out.edge = { kind: kind(edge), bytes: Array.from(edge) };
      const empty = await api.invoke('test_bytes', { hex: '' });
      out.empty = { kind: kind(empty), length: empty.length };
      const chunk = await api.invoke('test_bytes', { hex: '00ff', header: { done: true, note: '"\u00e9 x' } });
      out.chunk = { kind: kind(chunk.data), bytes: Array.from(chunk.data), done: chunk.done, note: chunk.note };
      const large = await api.invoke('test_bytes', { repeat: 3145729 });
      let sum = 0;
      for (let i = 0; i < large.length; i++) sum = (Math.imul(sum, 31) + large[i]) >>> 0;
      out.large = { kind: kind(large), length: large.length, sum: sum };
      out.failed = await api.invoke('test_bytes', { hex: '00', fail: 'no bytes' }).then(() => 'answered', (e) => e);
      // Through the page's API: a file written, read back whole and through a handle, which is then closed.
      const folder = await api.invoke('plugin:path|resolve_directory', { directory: 'appdata' });
      await orlenta.fs.mkdir(folder, { recursive: true });
      const path = folder + '/bytes.bin';
      await orlenta.fs.writeFile(path, { data: [0, 255, 195, 40, 10] });
      const whole = await orlenta.fs.readFile(path);
      const rid = await orlenta.fs.open(path);
      const first = await orlenta.fs.read(undefined, { rid: rid, len: 3 });
      const rest = await orlenta.fs.read(undefined, { rid: rid, len: 10 });
      const end = await orlenta.fs.read(undefined, { rid: rid, len: 10 });
      await api.invoke('plugin:resources|close', { rid: rid });
      const closed = await orlenta.fs.read(undefined, { rid: rid, len: 1 }).then(() => 'answered', (e) => e);
      out.file = { kind: kind(whole), whole: Array.from(whole), first: Array.from(first), rest: Array.from(rest),
                   end: kind(end) + ' ' + end.length, closed: closed === 'no open file with the id ' + rid || closed };
      report(out);
    })().catch((e) => report({ thrown: String(e) }));
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"second_answer_taken", false}}));
  const fw::Json out = gui.next_report();
  const std::string u8 = "[object Uint8Array]";
  EXPECT_EQ(out["edge"], (fw::Json{{"kind", u8}, {"bytes", {0x00, 0xff, 0x80, 0xc3, 0x28, 0xfe, 0x7f, 0x0a, 0x22}}}));
  EXPECT_EQ(out["empty"], (fw::Json{{"kind", u8}, {"length", 0}}));
  EXPECT_EQ(out["chunk"],
            (fw::Json{{"kind", u8}, {"bytes", {0x00, 0xff}}, {"done", true}, {"note", "\"\xC3\xA9 x"}}));
  std::uint32_t sum = 0;
  constexpr std::size_t kLarge = 3145729;
  for (std::size_t i = 0; i < kLarge; ++i) sum = sum * 31 + static_cast<std::uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(out["large"], (fw::Json{{"kind", u8}, {"length", kLarge}, {"sum", sum}}));
  EXPECT_EQ(out["failed"], "no bytes");
  EXPECT_EQ(out["file"], (fw::Json{{"kind", u8},
                                   {"whole", {0, 255, 195, 40, 10}},
                                   {"first", {0, 255, 195}},
                                   {"rest", {40, 10}},
                                   {"end", u8 + " 0"},
                                   {"closed", true}}))
      << out.dump();
}

TEST(Gui, PermissionsDecideByTheCallingWindow) {
  GuiApp gui(R"JS(
    api.invoke('plugin:autostart|is_enabled').then((v) => report({ ok: v }), (e) => report({ error: e }))
      .then(() => api.invoke('open_customer_display'));
  )JS",
             R"JS(
    api.invoke('plugin:autostart|enable').then((v) => report({ ok: v }), (e) => report({ error: e }));
    api.invoke('print_raw', {}).then((v) => report({ ok: v }), (e) => report({ error: e }));
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"ok", false}}));
  auto refused = gui.reports().next(kStartLimit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->window, "customer-display");
  EXPECT_EQ(refused->value, (fw::Json{{"error", "Command plugin:autostart|enable not allowed by ACL"}}));
  auto admitted = gui.next_report();
  EXPECT_EQ(admitted["error"].get<std::string>().rfind("invalid args `target` for command `print_raw`", 0), 0u)
      << admitted;
}

TEST(Gui, MainHiddenUntilReadyThenColouredShownAndFocused) {
  // The page says it is ready once the test lets it, so that until then only
  // the fallback could show "main".
  GuiApp gui(R"JS(
    api.invoke('test_hold')
      .then(() => api.invoke('app_window_ready', { background: '  #1a2B3c  ' }))
      .then((v) => report({ value: v }));
  )JS");
  expect_main_still_hidden(gui);
  ASSERT_TRUE(eventually([&] { return gui.held().size() == 1; }, kStartLimit)) << "the page never asked";
  ASSERT_TRUE(gui.held().answer_oldest(nullptr));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"value", nullptr}}));
  ASSERT_TRUE(eventually([] { return !visible_window(kMainTitle).empty(); }));
  std::string id = visible_window(kMainTitle);
  // The web view shows the colour the page asked for (the page itself is transparent).
  EXPECT_TRUE(eventually([&] { return gui_testing::colour_near_corner(id) == "srgb(26,43,60)"; }))
      << gui_testing::colour_near_corner(id);
  EXPECT_TRUE(eventually([&] { return gui_testing::shell("xdotool getwindowfocus").find(id) != std::string::npos; }));
}

TEST(Gui, ReadyWithANumberFailsAndTheFallbackRevealsLater) {
  GuiApp gui(R"JS(
    api.invoke('app_window_ready', { background: 42 }).then((v) => report({ value: v }), (e) => report({ error: e }));
  )JS");
  auto reply = gui.next_report();
  EXPECT_EQ(reply["error"].get<std::string>().rfind("invalid args `background` for command `app_window_ready`", 0), 0u)
      << reply;
  expect_main_still_hidden(gui);
  EXPECT_TRUE(eventually([] { return !visible_window(kMainTitle).empty(); }, kStartLimit));
}

TEST(Gui, ReadyFromTheCustomerDisplayDoesNothing) {
  GuiApp gui(R"JS(
    api.invoke('open_customer_display');
  )JS",
             R"JS(
    api.invoke('app_window_ready', { background: '#102030' }).then((v) => report({ value: v }));
  )JS");
  auto report = gui.reports().next(kStartLimit);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->window, "customer-display");
  EXPECT_EQ(report->value, (fw::Json{{"value", nullptr}}));
  expect_main_still_hidden(gui);
  // The fallback shows "main" later, in its configured colour.
  ASSERT_TRUE(eventually([] { return !visible_window(kMainTitle).empty(); }, kStartLimit));
  std::string id = visible_window(kMainTitle);
  EXPECT_TRUE(eventually([&] { return gui_testing::colour_near_corner(id) == "srgb(245,245,247)"; }))
      << gui_testing::colour_near_corner(id);
}

TEST(Gui, CustomerDisplayOnTheOtherMonitorFullScreen) {
  GuiApp gui(R"JS(
    api.invoke('app_window_ready', {}).then(async () => {
      report(await api.invoke('open_customer_display'));
      report(await api.invoke('open_customer_display'));
    });
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"onSecondScreen", true}, {"alreadyOpen", false}}));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"onSecondScreen", false}, {"alreadyOpen", true}}));
  // "main" is revealed after the ready call answers, maybe after the display shows.
  const std::string main_id = shown_window(kMainTitle);
  auto main = window_geometry(main_id);
  ASSERT_TRUE(main);
  int main_monitor = main->x >= 1920 ? 1 : 0;
  std::optional<gui_testing::Geometry> display;
  ASSERT_TRUE(eventually([&] {
    display = window_geometry(visible_window("Customer display"));
    return display && display->width == 1920 && display->height == 1080;
  })) << "the customer display does not cover a monitor";
  EXPECT_EQ(display->x, main_monitor == 0 ? 1920 : 0);
  EXPECT_EQ(display->y, 0);
  // The focus went back to "main".
  EXPECT_TRUE(eventually([&] { return gui_testing::shell("xdotool getwindowfocus").find(main_id) != std::string::npos; }));
}

TEST(Gui, CustomerDisplayCentredOnTheOnlyMonitorAndClosingMainEndsTheProgram) {
  GuiApp gui(R"JS(
    api.invoke('app_window_ready', {}).then(async () => report(await api.invoke('open_customer_display')));
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"onSecondScreen", false}, {"alreadyOpen", false}}));
  std::optional<gui_testing::Geometry> display;
  ASSERT_TRUE(eventually([&] {
    display = window_geometry(visible_window("Customer display"));
    return display.has_value();
  }));
  EXPECT_EQ(display->width, 1024);
  EXPECT_EQ(display->height, 768);
  EXPECT_NEAR(display->x + display->width / 2, 960, 40);
  EXPECT_NEAR(display->y + display->height / 2, 540, 60);

  // The user closes "main" through the window manager. A manager still busy
  // with the windows' first showing may pass over the request, so it is made
  // again until the program ends.
  const std::string main_id = shown_window(kMainTitle);
  EXPECT_TRUE(eventually([&] { return gui_testing::close_through_window_manager(main_id) && gui.wait_for_end(1s); }));
  EXPECT_TRUE(visible_window("Customer display").empty());
}

TEST(Gui, CloseCustomerDisplayDestroysItAndOpenCreatesItAnew) {
  GuiApp gui(R"JS(
    api.invoke('app_window_ready', {}).then(async () => {
      report(await api.invoke('open_customer_display'));
      report(await api.invoke('close_customer_display'));
      report(await api.invoke('close_customer_display'));
      report(await api.invoke('open_customer_display'));
    });
  )JS");
  EXPECT_EQ(gui.next_report(), (fw::Json{{"onSecondScreen", true}, {"alreadyOpen", false}}));
  EXPECT_EQ(gui.next_report(), fw::Json());
  EXPECT_EQ(gui.next_report(), fw::Json());
  EXPECT_EQ(gui.next_report(), (fw::Json{{"onSecondScreen", true}, {"alreadyOpen", false}}));
}

}  // namespace
