// The program's own page in its real window: the console is driven as a
// person would (xdotool clicks and keystrokes), and its state is read back
// from the page through the test's route into the web view.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "assets/web_bundle.hpp"
#include "gui/gui_app.hpp"
#include "support/json.hpp"

namespace {

using gui_testing::GuiApp;
using gui_testing::kStartLimit;
using gui_testing::shell;
using gui_testing::shown_window;
using gui_testing::visible_window;

using namespace std::chrono_literals;

constexpr const char* kMain = gui_testing::kMainTitle;
constexpr const char* kDisplay = "Customer display";

// The console's log, oldest line first, each as "<kind> <text>" without its time stamp.
constexpr const char* kLog =
    "Array.from(document.querySelectorAll('#log li')).reverse()"
    ".map((li) => li.className + ' ' + li.textContent.replace(/^\\S+ /, ''))";

std::string quoted(const std::string& text) { return fw::Json(text).dump(); }

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads `expression` in the page until `accept` takes its value, for at most
// `limit`; answers the last value read (null when the page never answered).
template <class F>
fw::Json wait_for_page(GuiApp& gui, const std::string& title, const std::string& expression, F accept,
                       std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  fw::Json last;
  while (true) {
    // A read sent while the page was still loading is never answered, so no
    // read waits out the whole limit: the next one reaches the loaded page.
    if (auto value = gui.read_page(title, expression, 8s)) {
      last = std::move(*value);
      if (accept(last)) return last;
    }
    if (std::chrono::steady_clock::now() >= deadline) return last;
    std::this_thread::sleep_for(100ms);
  }
}

bool has_line(const fw::Json& log, const std::string& line) {
  return log.is_array() && std::ranges::find(log, fw::Json(line)) != log.end();
}

// Waits until the console's log holds `line`.
::testing::AssertionResult log_shows(GuiApp& gui, const std::string& line, const char* title = kMain) {
  fw::Json log = wait_for_page(gui, title, kLog, [&](const fw::Json& l) { return has_line(l, line); });
  if (has_line(log, line)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the log has no line \"" << line << "\": " << log.dump();
}

std::optional<std::string> line_starting(const fw::Json& log, const std::string& prefix) {
  if (!log.is_array()) return std::nullopt;
  for (const fw::Json& line : log) {
    if (line.is_string() && line.get_ref<const std::string&>().starts_with(prefix)) return line.get<std::string>();
  }
  return std::nullopt;
}

// Waits until a line of the console's log starts with `prefix`; answers that
// line, or fails the test with the log and answers empty when none came.
std::string log_line_starting(GuiApp& gui, const std::string& prefix) {
  fw::Json log =
      wait_for_page(gui, kMain, kLog, [&](const fw::Json& l) { return line_starting(l, prefix).has_value(); });
  auto line = line_starting(log, prefix);
  if (!line) ADD_FAILURE() << "the log has no line starting \"" << prefix << "\": " << log.dump();
  return line.value_or("");
}

// The console is drawn, its window shown and its own `app_window_ready` answered.
void wait_for_console(GuiApp& gui) {
  ASSERT_FALSE(shown_window(kMain, kStartLimit).empty()) << "\"main\" was never shown";
  ASSERT_TRUE(log_shows(gui, "ok app_window_ready -> null"));
}

// Clicks the middle of the page's element `selector`.
void click(GuiApp& gui, const std::string& selector, const char* title = kMain) {
  auto centre =
      gui.read_page(title, "(() => { const r = document.querySelector(" + quoted(selector) +
                               ").getBoundingClientRect();"
                               " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
  ASSERT_TRUE(centre && centre->is_array() && centre->size() == 2) << selector << ": " << centre.value_or(nullptr);
  std::string id = shown_window(title, 30s);
  ASSERT_FALSE(id.empty()) << title << " is not shown";
  shell("xdotool mousemove --window " + id + " " + std::to_string((*centre)[0].get<int>()) + " " +
        std::to_string((*centre)[1].get<int>()) + " click 1");
}

// Clicks into the field `selector`, replaces its text by typing `text`, and
// closes any suggestion list the field opened. The field is emptied first, so
// that its value is `text` only once every typed key has been handled: keys
// reach the page later than a click may, and a click on a button while keys
// are still on their way would send a part of the text.
void type_into(GuiApp& gui, const std::string& selector, const std::string& text) {
  ASSERT_FALSE(text.empty());
  std::string focused =
      "document.hasFocus() && document.activeElement === document.querySelector(" + quoted(selector) + ")";
  // On a busy machine the last field's suggestion list may open after its
  // Escape, and then it takes the click that closes it: close it and click
  // again while the field has not taken the focus.
  bool took_focus = false;
  for (int attempt = 0; attempt < 5 && !took_focus; ++attempt) {
    if (attempt > 0) shell("xdotool key Escape");
    ASSERT_NO_FATAL_FAILURE(click(gui, selector));
    const fw::Json has_focus = wait_for_page(
        gui, kMain, focused, [](const fw::Json& v) { return v == true; }, 15s);
    took_focus = has_focus == true;
  }
  ASSERT_TRUE(took_focus) << selector << " never took the keyboard focus";
  std::string value = "document.querySelector(" + quoted(selector) + ").value";
  shell("xdotool key --clearmodifiers ctrl+a BackSpace");
  ASSERT_EQ(wait_for_page(gui, kMain, value, [](const fw::Json& v) { return v == ""; }), "")
      << selector << " was not emptied";
  shell("xdotool type --clearmodifiers --delay 20 -- " + shell_quoted(text));
  ASSERT_EQ(wait_for_page(gui, kMain, value, [&](const fw::Json& v) { return v == text; }), text)
      << "the keystrokes did not all reach " << selector;
  shell("xdotool key Escape");
}

// Types `command` with `args` into the console and presses its Invoke button.
void invoke(GuiApp& gui, const std::string& command, const std::string& args = "{}") {
  ASSERT_NO_FATAL_FAILURE(type_into(gui, "#command", command));
  ASSERT_NO_FATAL_FAILURE(type_into(gui, "#args", args));
  ASSERT_NO_FATAL_FAILURE(click(gui, "#call-form button"));
}

// The page's state after a load under its policy: what was blocked, and
// whether the script, the style sheet, the inline style and the image came in.
constexpr const char* kLoadState =
    "document.readyState === 'complete' && window.__violations && {"
    " violations: window.__violations,"
    " logo: document.querySelector('.view:not([hidden]) img').naturalWidth > 0,"
    " styled: getComputedStyle(document.body).fontSize === '14px',"
    " background: getComputedStyle(document.body).backgroundColor }";

// Reloads the window's page with a recorder of policy violations, and checks
// that it loads whole with none.
void expect_clean_load(GuiApp& gui, const char* title) {
  ASSERT_TRUE(gui.record_violations_and_reload(title));
  fw::Json state =
      wait_for_page(gui, title, kLoadState, [](const fw::Json& s) { return s.is_object() && s["logo"] == true; });
  EXPECT_EQ(
      state,
      (fw::Json{
          {"violations", fw::Json::array()}, {"logo", true}, {"styled", true}, {"background", "rgb(245, 245, 247)"}}));
}

TEST(Gui, ConsoleLoadsUnderItsPolicyAndRevealsMain) {
  GuiApp gui(gui_testing::RealPage{});
  ASSERT_NO_FATAL_FAILURE(wait_for_console(gui));
  EXPECT_TRUE(gui.app().get_window("main")->is_visible().value_or(false));
  EXPECT_EQ(gui.read_page(kMain, "document.getElementById('bridge-state').textContent"), "bridge ready");

  ASSERT_NO_FATAL_FAILURE(expect_clean_load(gui, kMain));
  // The reloaded console reports ready again; the window stays as it is.
  EXPECT_TRUE(log_shows(gui, "ok app_window_ready -> null"));
  // The policy is in force: code from text is refused, and reported.
  EXPECT_EQ(gui.read_page(kMain, "(() => { try { eval('1'); return 'ran'; } catch (e) { return e.name; } })()"),
            "EvalError");
  fw::Json violations =
      wait_for_page(gui, kMain, "window.__violations", [](const fw::Json& v) { return v.is_array() && !v.empty(); });
  ASSERT_EQ(violations.size(), 1u) << violations;
  EXPECT_EQ(violations[0].get<std::string>().rfind("script-src", 0), 0u) << violations;
}

TEST(Gui, ConsoleCallsCommandsTypedByAPerson) {
  GuiApp gui(gui_testing::RealPage{});
  ASSERT_NO_FATAL_FAILURE(wait_for_console(gui));

  ASSERT_NO_FATAL_FAILURE(invoke(gui, "lan_private_addresses"));
  EXPECT_TRUE(log_shows(gui, "sent lan_private_addresses {}"));
  EXPECT_NE(log_line_starting(gui, "ok lan_private_addresses -> ["), "");

  ASSERT_NO_FATAL_FAILURE(invoke(gui, "local_store_info"));
  std::string info = log_line_starting(gui, "ok local_store_info -> {");
  ASSERT_NE(info, "");
  auto reply = support::parse_json(info.substr(std::string("ok local_store_info -> ").size()));
  ASSERT_TRUE(reply && reply->is_object()) << info;
  EXPECT_TRUE((*reply)["sqliteVersion"].is_string()) << *reply;

  ASSERT_NO_FATAL_FAILURE(invoke(gui, "no_such_command"));
  EXPECT_TRUE(log_shows(gui, "error no_such_command failed: Command no_such_command not allowed by ACL"));

  // Arguments that are not JSON never leave the page.
  ASSERT_NO_FATAL_FAILURE(invoke(gui, "local_store_info", "{nope"));
  EXPECT_NE(log_line_starting(gui, "error arguments are not JSON"), "");
  auto log = gui.read_page(kMain, kLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(std::ranges::count(*log, fw::Json("sent local_store_info {}")), 1) << *log;
}

// Waits until the console's log shows the reply to `command`, a value or an
// error; answers that line, or empty when none came.
std::string reply_line(GuiApp& gui, const std::string& command) {
  auto reply = [&](const fw::Json& log) {
    auto ok = line_starting(log, "ok " + command + " -> ");
    return ok ? ok : line_starting(log, "error " + command + " failed: ");
  };
  fw::Json log = wait_for_page(gui, kMain, kLog, [&](const fw::Json& l) { return reply(l).has_value(); });
  return reply(log).value_or("");
}

// The picker's areas in order, each with the commands of its examples in order.
constexpr const char* kPicker =
    "Array.from(document.querySelectorAll('#example optgroup'))"
    ".map((g) => [g.label, Array.from(g.querySelectorAll('option')).map((o) => o.dataset.command)])";

// Picks the example of `command` under `area`, as a person's choice does, and
// answers the call it filled in and the example as offered: [command, args, text].
std::string pick(const std::string& area, const std::string& command) {
  return "(() => { const picker = document.getElementById('example');"
         " const option = Array.from(picker.querySelectorAll('optgroup')).filter((g) => g.label === " +
         quoted(area) +
         ").flatMap((g) => Array.from(g.children)).find((o) => o.dataset.command === " + quoted(command) +
         ");"
         " if (!option) return null;"
         " picker.value = option.value; picker.dispatchEvent(new Event('change'));"
         " return [document.getElementById('command').value, document.getElementById('args').value,"
         " option.textContent]; })()";
}

TEST(Gui, ConsoleOffersEveryCommandAndRunsAnExampleOfEachArea) {
  GuiApp gui(gui_testing::RealPage{});
  ASSERT_NO_FATAL_FAILURE(wait_for_console(gui));
  fw::Json areas = wait_for_page(gui, kMain, kPicker, [](const fw::Json& a) { return a.is_array() && !a.empty(); });
  ASSERT_TRUE(areas.is_array() && !areas.empty()) << areas;

  std::multiset<std::string> offered;
  std::map<std::string, std::vector<std::string>> by_area;
  for (const fw::Json& area : areas) {
    for (const fw::Json& command : area[1]) {
      const auto& name = command.get_ref<const std::string&>();
      if (!name.starts_with("plugin:")) offered.insert(name);
      by_area[area[0].get<std::string>()].push_back(name);
    }
  }
  std::multiset<std::string> table;
  for (const fw::CommandEntry& entry : app::kCommands.entries()) table.emplace(entry.name);
  EXPECT_EQ(offered, table);
  // Every example of the bundled list, the services' included, is offered in its place.
  auto bundled = support::parse_json(assets::web_bundle().lookup("/assets/commands.json").value_or(""));
  ASSERT_TRUE(bundled.has_value() && bundled->is_array());
  fw::Json listed = fw::Json::array();
  for (const fw::Json& area : *bundled) {
    fw::Json names = fw::Json::array();
    for (const fw::Json& example : area["examples"]) names.push_back(example[0]);
    listed.push_back(fw::Json::array({area["area"], names}));
  }
  EXPECT_EQ(areas, listed);
  fw::Json suggested =
      gui.read_page(kMain, "Array.from(document.querySelectorAll('#known-commands option'), (o) => o.value)")
          .value_or(nullptr);
  for (const std::string& name : table) EXPECT_TRUE(has_line(suggested, name)) << name << " is not suggested";

  // The kitchen hub's examples come in the order a person uses them.
  const std::vector<std::string> hub_order = {"lan_hub_start", "lan_hub_status", "lan_hub_publish",
                                              "lan_hub_state", "lan_hub_bump",   "lan_hub_stop"};
  std::vector<std::string> hub_steps;
  std::ranges::copy_if(by_area["kitchen hub"], std::back_inserter(hub_steps),
                       [&](const std::string& name) { return std::ranges::find(hub_order, name) != hub_order.end(); });
  EXPECT_EQ(hub_steps, hub_order);

  // One example of each area runs from the picker and its reply reaches the log.
  struct Case {
    std::string area, command, reply;  // the start of the reply's line in the log
  };
  const std::vector<Case> cases = {
      {"windows", "close_customer_display", "ok close_customer_display -> "},
      {"crash records and identity", "crash_log_take", "ok crash_log_take -> []"},
      // Whatever answers on the loopback printer port.
      {"printing", "printer_status", ""},
      {"serial ports and cash drawers", "serial_probe", "error serial_probe failed: "},
      {"kitchen hub", "lan_hub_status", "ok lan_hub_status -> {\"running\":false,"},
      {"local store", "local_store_info", "ok local_store_info -> {"},
      {"os service", "plugin:os|platform", "ok plugin:os|platform -> linux"},
      {"path service", "plugin:path|join", "ok plugin:path|join -> /srv/till/a.pdf"},
      {"menu service", "plugin:menu|new",
       "error plugin:menu|new failed: plugin:menu|new is not supported by this program"},
      {"updater service", "plugin:updater|check", "error plugin:updater|check failed: plugin updater not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto picked = gui.read_page(kMain, pick(c.area, c.command));
    ASSERT_TRUE(picked && picked->is_array() && picked->size() == 3) << picked.value_or(nullptr);
    const std::string args = (*picked)[1];
    EXPECT_EQ((*picked)[0], c.command);
    EXPECT_EQ((*picked)[2].get<std::string>().rfind(c.command + " " + args, 0), 0u) << *picked;
    ASSERT_NO_FATAL_FAILURE(click(gui, "#call-form button"));
    EXPECT_TRUE(log_shows(gui, "sent " + c.command + " " + args));
    std::string reply = reply_line(gui, c.command);
    ASSERT_NE(reply, "") << "no reply in the log";
    EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
  }
}

TEST(Gui, ConsoleListensToAnEventFromNative) {
  GuiApp gui(gui_testing::RealPage{});
  ASSERT_NO_FATAL_FAILURE(wait_for_console(gui));
  ASSERT_NO_FATAL_FAILURE(type_into(gui, "#event", "test:ping"));
  ASSERT_NO_FATAL_FAILURE(click(gui, "#listen-form button"));
  ASSERT_TRUE(log_shows(gui, "ok listening to test:ping"));

  gui.app().emit("test:ping", fw::Json{{"n", 1}, {"text", "é</script>"}});
  EXPECT_TRUE(log_shows(gui, "event test:ping {\"n\":1,\"text\":\"é</script>\"}"));
}

TEST(Gui, ConsoleOpensTheCustomerDisplayOnItsRoute) {
  GuiApp gui(gui_testing::RealPage{});
  ASSERT_NO_FATAL_FAILURE(wait_for_console(gui));
  ASSERT_NO_FATAL_FAILURE(invoke(gui, "open_customer_display"));
  EXPECT_TRUE(log_shows(gui, "ok open_customer_display -> {\"onSecondScreen\":true,\"alreadyOpen\":false}"));

  std::string shown =
      "location.pathname === '/pos/customer-display' && document.getElementById('console').hidden &&"
      " !document.getElementById('customer-display').hidden && document.querySelector('#customer-display "
      "h1').textContent";
  EXPECT_EQ(wait_for_page(gui, kDisplay, shown, [](const fw::Json& v) { return v == "Welcome"; }), "Welcome");
  EXPECT_FALSE(visible_window(kDisplay).empty());
  ASSERT_NO_FATAL_FAILURE(expect_clean_load(gui, kDisplay));

  gui.app().emit("customer-display:message", "Total 12.50");
  EXPECT_EQ(wait_for_page(gui, kDisplay, "document.getElementById('customer-message').textContent",
                          [](const fw::Json& v) { return v == "Total 12.50"; }),
            "Total 12.50");
}

}  // namespace
