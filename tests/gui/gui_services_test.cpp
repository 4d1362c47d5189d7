// The services the page calls, in the real window: native dialogs answered
// with key presses, events from native code, new-window links handed to the
// desktop's opener, and the HTTP client's cookies kept at a signal's end.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/end_signals.hpp"
#include "framework/loopback_http_server.hpp"
#include "gui/gui_app.hpp"
#include "printers/private_network.hpp"
#include "temp_folder.hpp"

// Last: the X11 headers define macros (None, Bool) that other headers use as names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

using gui_testing::GuiApp;
using gui_testing::shell;
using gui_testing::visible_window;
using testing_support::HttpTestRequest;
using testing_support::LoopbackHttpServer;

using namespace std::chrono_literals;

// The services' tests wait longer than the window's: a dialog or a desktop
// call passes through the window manager.
template <class F>
bool until_true(F check, std::chrono::milliseconds limit = 15s) {
  return gui_testing::eventually(check, limit);
}

struct DialogOnScreen {
  std::string text;
  unsigned long xid = 0;
};

// The message dialog that is showing, read in the program's main thread.
std::optional<DialogOnScreen> message_dialog(GuiApp& gui) {
  auto found = gui.app().run_on_main([]() -> std::optional<DialogOnScreen> {
    std::optional<DialogOnScreen> out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
      gchar* text = nullptr;
      g_object_get(widget, "text", &text, nullptr);
      out = DialogOnScreen{text != nullptr ? text : "", gdk_x11_window_get_xid(gtk_widget_get_window(widget))};
      g_free(text);
    }
    g_list_free(windows);
    return out;
  });
  return found ? *found : std::nullopt;
}

// Waits for the message dialog saying `text` and presses `key` in it.
void answer_dialog(GuiApp& gui, const std::string& text, const std::string& key) {
  std::optional<DialogOnScreen> dialog;
  ASSERT_TRUE(until_true([&] {
    dialog = message_dialog(gui);
    return dialog && dialog->text == text;
  })) << "no dialog saying \""
      << text << "\"";
  // Under load the window manager may not have taken the dialog yet when it
  // is activated, and the key goes nowhere: press again while that same
  // dialog stays.
  const unsigned long xid = dialog->xid;
  for (int attempt = 0; attempt < 5; ++attempt) {
    shell("xdotool windowactivate --sync " + std::to_string(xid) + " key --clearmodifiers " + key);
    if (until_true(
            [&] {
              auto shown = message_dialog(gui);
              return !shown || shown->xid != xid;
            },
            3s)) {
      return;
    }
  }
  FAIL() << "the dialog saying \"" << text << "\" stays after five key presses";
}

constexpr const char* kReveal = "api.invoke('app_window_ready', {});\n";

TEST(Gui, AlertShowsANativeDialogThatAKeyPressCloses) {
  GuiApp gui(std::string(kReveal) + R"JS(
    const shown = alert('Paper is low');
    report(shown instanceof Promise);
    shown.then((v) => report({ closed: v === undefined }));
  )JS");
  EXPECT_EQ(gui.next_report(), true) << "alert answers at once, with a promise";
  ASSERT_NO_FATAL_FAILURE(answer_dialog(gui, "Paper is low", "Return"));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"closed", true}}));
  EXPECT_TRUE(until_true([&] { return !message_dialog(gui); })) << "the dialog is gone";
}

TEST(Gui, ConfirmAnswersTrueAndFalse) {
  // The second question waits for the test, so that no key of the first
  // answer can reach it.
  GuiApp gui(std::string(kReveal) + R"JS(
    orlenta.event.listen('test:next', () => confirm('Print a copy?').then((v) => report({ second: v })))
      .then(() => { report('listening'); return confirm('Void the ticket?'); })
      .then((v) => report({ first: v }));
  )JS");
  ASSERT_EQ(gui.next_report(), "listening");
  ASSERT_NO_FATAL_FAILURE(answer_dialog(gui, "Void the ticket?", "Return"));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"first", true}}));
  ASSERT_TRUE(until_true([&] { return !message_dialog(gui); }));
  gui.app().emit("test:next", nullptr);
  ASSERT_NO_FATAL_FAILURE(answer_dialog(gui, "Print a copy?", "Escape"));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"second", false}}));
}

TEST(Gui, ANativeEventReachesAListenerUntilItUnlistens) {
  // The hub's event, as the hub emits it; a second listener marks the end of
  // what was emitted, since events reach a page in the order emitted.
  GuiApp gui(R"JS(
    let stop = null;
    orlenta.event.listen('lan-hub:changed', (e) => {
      report({ changed: e.payload });
      stop().then(() => report('stopped'));
    }).then((u) => { stop = u; return orlenta.event.listen('test:done', () => report('done')); })
      .then(() => report('listening'), (e) => report({ error: e }));
  )JS");
  ASSERT_EQ(gui.next_report(), "listening");
  gui.app().emit("lan-hub:changed", fw::Json(1));
  EXPECT_EQ(gui.next_report(), (fw::Json{{"changed", 1}}));
  EXPECT_EQ(gui.next_report(), "stopped");
  gui.app().emit("lan-hub:changed", fw::Json(2));
  gui.app().emit("test:done", nullptr);
  EXPECT_EQ(gui.next_report(), "done") << "an event after unlisten reached the page";
}

// A fake desktop opener first on PATH, recording the addresses it gets.
class FakeOpener {
 public:
  FakeOpener() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::ofstream script(folder_.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (folder_.path() / "opened").string() << "'\n";
    script.close();
    std::filesystem::permissions(folder_.path() / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (folder_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeOpener() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::string opened() const {
    std::ifstream in(folder_.path() / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing_support::TempFolder folder_;
  std::string old_path_;
};

TEST(Gui, ANewWindowLinkGoesToTheOpenerAndThePageStays) {
  FakeOpener opener;
  GuiApp gui(std::string(kReveal) + R"JS(
    const link = document.createElement('a');
    link.id = 'help';
    link.href = 'https://orlenta-pos.com/help?topic=printers';
    link.target = '_blank';
    link.textContent = 'Help';
    link.style = 'display: block; font-size: 48px; padding: 40px;';
    document.body.append(link);
    report('ready');
  )JS");
  ASSERT_EQ(gui.next_report(), "ready");
  ASSERT_TRUE(until_true([] { return !visible_window(gui_testing::kMainTitle).empty(); }));
  const std::string page = gui.read_page(gui_testing::kMainTitle, "location.href").value_or(nullptr).dump();
  auto centre = gui.read_page(gui_testing::kMainTitle,
                              "(() => { const r = document.getElementById('help').getBoundingClientRect();"
                              " return [Math.round(r.x + 20), Math.round(r.y + r.height / 2)]; })()");
  ASSERT_TRUE(centre && centre->is_array()) << centre.value_or(nullptr);
  shell("xdotool mousemove --window " + visible_window(gui_testing::kMainTitle) + " " +
        std::to_string((*centre)[0].get<int>()) + " " + std::to_string((*centre)[1].get<int>()) + " click 1");

  EXPECT_TRUE(until_true([&] { return opener.opened() == "https://orlenta-pos.com/help?topic=printers\n"; }))
      << opener.opened();
  EXPECT_EQ(gui.read_page(gui_testing::kMainTitle, "location.href").value_or(nullptr).dump(), page);
  EXPECT_EQ(gui.app().windows().size(), 1u);
}

// SIGTERM a second after the page's request got its answer ends the run as
// closing the last window does: the HTTP client's end writes the cookie into
// its jar, and the window state is kept. The scope allows port 8000 on
// loopback only, so the server takes it in a network namespace of the test's.
TEST(Gui, ASignalEndsTheRunAndTheJarKeepsTheCookieOfThePage) {
  const bool ran = testing_support::run_in_private_network([] {
    LoopbackHttpServer server(
        [](const HttpTestRequest&, int fd, const std::atomic<bool>&) {
          LoopbackHttpServer::respond(fd, 200, "ok", "Set-Cookie: drawer=open; Path=/; Max-Age=600\r\n");
        },
        8000);
    // In place of the program's start.
    fw::route_end_signals();
    GuiApp gui(std::string(kReveal) + R"JS(
      (async () => {
        const rid = await api.invoke('plugin:http|fetch', { url: 'http://127.0.0.1:8000/drawer' });
        report((await api.invoke('plugin:http|fetch_send', { rid: rid })).status);
      })().catch((e) => report(String(e)));
    )JS");
    ASSERT_EQ(gui.next_report(), 200);
    std::this_thread::sleep_for(1s);
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(gui.wait_for_end(60s)) << "SIGTERM did not end the run";
    std::ifstream jar(gui.home() / ".cache/com.orlenta.posapp/.cookies");
    const std::string cookies((std::istreambuf_iterator<char>(jar)), {});
    EXPECT_NE(cookies.find("\tdrawer\topen"), std::string::npos) << cookies;
    EXPECT_TRUE(std::filesystem::exists(gui.home() / ".local/share/com.orlenta.posapp/.window-state.json"));
  });
  if (!ran) GTEST_SKIP() << "network namespaces need root";
}

}  // namespace
