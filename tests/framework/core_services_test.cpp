// The framework's core services (application facts, paths, windows, web
// views, and the keys this platform does not offer) on the headless backend.

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/services/app_service.hpp"
#include "framework/services/core_services.hpp"
#include "framework/services/path_service.hpp"
#include "headless_app.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;
using testing_support::TempHome;

// Calls plugin commands the way a page does and compares their JSON replies, on an application
// with the core services, two windows and two monitors. The fixture builds that application anew
// for a test; `ok` and `error` then send one command, check whether it succeeded and hand back the
// parsed reply. State lives in the running application, so steps inside a test build on each
// other: a maximize must come before the toggle that undoes it. The path arithmetic test needs no
// application and calls the functions directly.
class CoreServices : public testing::Test {
 protected:
  // Declared before `running`, so it is made first and still exists while the application is torn
  // down.
  TempHome home;
  std::unique_ptr<HeadlessApp> running;

  void SetUp() override {
    fw::Builder builder;
    fw::add_core_services(builder);
    fw::WindowConfig display;
    display.label = "customer-display";
    display.title = "Customer display";
    display.position = fw::Position{-1024, 0};
    display.size = fw::Size{1024, 768};
    display.resizable = false;
    // The second monitor covers x from -1024 to -1, just left of the first, which is exactly where
    // the customer display is placed. Negative coordinates and a scale of 2.0 thus belong to one
    // window, and a mix-up with the main window shows.
    running = std::make_unique<HeadlessApp>(
        std::move(builder), testing_support::test_context({testing_support::hidden_main(), display}),
        std::vector<fw::Monitor>{{"one", {0, 0}, {1920, 1080}, 1.0}, {"left", {-1024, 0}, {1024, 768}, 2.0}});
  }
  // `window` is the label of the calling page. A failed call is reported but does not stop the
  // test: its error text is parsed and returned, so the caller's comparison normally fails as
  // well.
  Json ok(std::string key, Json args = Json::object(), std::string window = "main") {
    fw::Reply reply = running->call(std::move(window), "plugin:" + key, std::move(args));
    EXPECT_TRUE(reply.ok) << key << ": " << reply.json;
    return Json::parse(reply.json);
  }
  // The counterpart for calls that must fail, made from the main window. An error reply is a JSON
  // string; another kind of value makes `get` throw, which ends the test.
  std::string error(std::string key, Json args = Json::object()) {
    fw::Reply reply = running->call("main", "plugin:" + key, std::move(args));
    EXPECT_FALSE(reply.ok) << key << ": " << reply.json;
    return Json::parse(reply.json).get<std::string>();
  }
};

TEST_F(CoreServices, ApplicationFacts) {
  EXPECT_EQ(ok("app|name"), "orlenta-test");
  EXPECT_EQ(ok("app|version"), "1.0.23");
  EXPECT_EQ(ok("app|identifier"), "com.orlenta.test");
  EXPECT_EQ(ok("app|framework_version"), std::string(fw::framework_version()));
  EXPECT_EQ(ok("app|bundle_type"), nullptr);
  EXPECT_EQ(error("app|register_listener"), "plugin:app|register_listener is not supported by this program");
}

TEST_F(CoreServices, MenuTrayAndImageAreNotSupported) {
  // The last key belongs to a plugin that is otherwise served, so the refusal is per command, not
  // per plugin.
  for (std::string key : {"menu|new", "menu|set_as_help_menu_for_nsapp", "tray|new", "tray|set_tooltip",
                          "image|from_bytes", "webview|internal_toggle_devtools"}) {
    EXPECT_EQ(error(key), "plugin:" + key + " is not supported by this program");
  }
}

TEST_F(CoreServices, ClosingAResourceNoServiceHoldsIsAnError) {
  // A well-formed id that nothing holds and a missing id fail differently. For the second, `find`
  // returning 0 pins only the start of the text.
  EXPECT_EQ(error("resources|close", {{"rid", 7}}), "no open resource with the id 7");
  EXPECT_EQ(error("resources|close").find("invalid args `rid` for command `plugin:resources|close`"), 0u);
}

TEST_F(CoreServices, FoldersByName) {
  const auto h = home.path();
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "appdata"}}), (h / ".local/share/com.orlenta.test").string());
  // The optional `path` is appended and tidied: `a/..` cancels out and leaves `b.json` in the
  // cache folder.
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "appcache"}, {"path", "a/../b.json"}}),
            (h / ".cache/com.orlenta.test/b.json").string());
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "appconfig"}}), (h / ".config/com.orlenta.test").string());
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "applog"}}),
            (h / ".local/state/com.orlenta.test/logs").string());
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "home"}}), h.string());
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "config"}}), (h / ".config").string());
  EXPECT_EQ(ok("path|resolve_directory", {{"directory", "download"}}), (h / "Downloads").string());
  // `runtime` is a known name without a folder here, hence a different error from the unrecognized
  // `AppData` below, which also shows that names are case-sensitive.
  EXPECT_EQ(error("path|resolve_directory", {{"directory", "runtime"}}), "unknown path");
  EXPECT_EQ(error("path|resolve_directory", {{"directory", "appdata"}, {"path", "/etc"}}),
            "the path `/etc` must be relative to the folder it is resolved in");
  EXPECT_TRUE(error("path|resolve_directory", {{"directory", "AppData"}}).starts_with("unknown directory `AppData`"));
}

TEST(PathArithmetic, OnTexts) {
  // Empty pieces and `.` are dropped, `..` removes the piece before it and a trailing slash goes:
  // a, b, c, back to b, then d.
  EXPECT_EQ(fw::normalize_path("a//b/./c/../d/"), "a/b/d");
  EXPECT_EQ(fw::normalize_path("/../x"), "/x");
  EXPECT_EQ(fw::normalize_path(""), ".");
  // Joining treats a later absolute piece as one more piece, so `/receipts/` does not restart the
  // path; resolving does restart, which is why `/etc` below discards `/home/till/a`.
  EXPECT_EQ(fw::join_paths({"/srv", "till", "/receipts/", "", "a.pdf"}), "/srv/till/receipts/a.pdf");
  EXPECT_EQ(fw::join_paths({"a", ".."}), ".");
  EXPECT_EQ(fw::resolve_paths("/home/till", {"a", "../b"}), "/home/till/b");
  EXPECT_EQ(fw::resolve_paths("/home/till", {"a", "/etc", "x"}), "/etc/x");
  EXPECT_EQ(fw::path_dirname("/a/b/c.pdf"), "/a/b");
  EXPECT_EQ(fw::path_dirname("/a/b/"), "/a");
  EXPECT_EQ(fw::path_dirname("c.pdf"), ".");
  EXPECT_EQ(fw::path_dirname("/"), "/");
  EXPECT_EQ(fw::path_basename("/a/b/c.pdf", ""), "c.pdf");
  // The extension may be given with or without its dot; the dot goes either way.
  EXPECT_EQ(fw::path_basename("/a/b/c.pdf", "pdf"), "c");
  EXPECT_EQ(fw::path_basename("/a/b/c.pdf", ".pdf"), "c");
  EXPECT_EQ(fw::path_basename("/a/b/", ""), "b");
  // A name that consists of the extension alone is kept, since stripping it would leave nothing.
  EXPECT_EQ(fw::path_basename(".pdf", ".pdf"), ".pdf");
  EXPECT_EQ(fw::path_extname("/a/b/c.tar.gz"), "gz");
  EXPECT_EQ(fw::path_extname("/a/b/c"), "");
  EXPECT_EQ(fw::path_extname(".profile"), "");
}

TEST_F(CoreServices, PathCommandsReadTheirArguments) {
  EXPECT_EQ(ok("path|join", {{"paths", {"a", "b"}}}), "a/b");
  EXPECT_EQ(ok("path|basename", {{"path", "/x/y.json"}, {"ext", "json"}}), "y");
  EXPECT_EQ(ok("path|extname", {{"path", "/x/y.json"}}), "json");
  EXPECT_EQ(ok("path|dirname", {{"path", "/x/y.json"}}), "/x");
  EXPECT_EQ(ok("path|normalize", {{"path", "/x/./y"}}), "/x/y");
  EXPECT_EQ(ok("path|is_absolute", {{"path", "x"}}), false);
  EXPECT_EQ(ok("path|resolve", {{"paths", {"/srv", "x"}}}), "/srv/x");
  EXPECT_EQ(error("path|join", {{"paths", "a"}}),
            "invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence");
}

TEST_F(CoreServices, WindowQueriesOfTheCallerOrANamedWindow) {
  EXPECT_EQ(ok("window|get_all_windows"), (Json{"main", "customer-display"}));
  // Two ways to name the window: without `label` the query is about the caller, with it about the
  // named window, whoever asks.
  EXPECT_EQ(ok("window|title", Json::object(), "customer-display"), "Customer display");
  EXPECT_EQ(ok("window|title", {{"label", "customer-display"}}), "Customer display");
  EXPECT_EQ(error("window|title", {{"label", "kitchen"}}), "window `kitchen` not found");
  EXPECT_EQ(ok("window|outer_size"), (Json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(ok("window|inner_size"), (Json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(ok("window|outer_position", {{"label", "customer-display"}}), (Json{{"x", -1024}, {"y", 0}}));
  EXPECT_EQ(ok("window|scale_factor", {{"label", "customer-display"}}), 2.0);
  EXPECT_EQ(ok("window|is_visible"), false);
  EXPECT_EQ(ok("window|is_resizable"), true);
  EXPECT_EQ(ok("window|is_resizable", {{"label", "customer-display"}}), false);
  EXPECT_EQ(ok("window|is_closable"), true);
  EXPECT_EQ(ok("window|is_always_on_top"), false);
  EXPECT_EQ(ok("window|is_enabled"), true);
  EXPECT_EQ(ok("window|theme"), "light");

  const Json one = {{"name", "one"},
                    {"position", {{"x", 0}, {"y", 0}}},
                    {"size", {{"width", 1920}, {"height", 1080}}},
                    {"scale_factor", 1.0}};
  const Json left = {{"name", "left"},
                     {"position", {{"x", -1024}, {"y", 0}}},
                     {"size", {{"width", 1024}, {"height", 768}}},
                     {"scale_factor", 2.0}};
  EXPECT_EQ(ok("window|available_monitors"), (Json{one, left}));
  EXPECT_EQ(ok("window|primary_monitor"), one);
  EXPECT_EQ(ok("window|current_monitor", {{"label", "customer-display"}}), left);
  // A point belongs to the monitor whose rectangle holds it: -1 lies in -1024 to -1, while 5000 is
  // past the right edge at 1920 and gives null.
  EXPECT_EQ(ok("window|monitor_from_point", {{"x", -1}, {"y", 5}}), left);
  EXPECT_EQ(ok("window|monitor_from_point", {{"x", 5000}, {"y", 5}}), nullptr);
  running->backend().set_cursor_position(fw::Position{-10, 20});
  EXPECT_EQ(ok("window|cursor_position"), (Json{{"x", -10}, {"y", 20}}));
}

TEST_F(CoreServices, TheWindowOperationsThePageIsGranted) {
  auto main = running->window("main");
  EXPECT_EQ(ok("window|maximize"), nullptr);
  EXPECT_EQ(ok("window|is_maximized"), true);
  // The toggle turns the maximized window back and is logged as a second `set_maximized`.
  EXPECT_EQ(ok("window|internal_toggle_maximize"), nullptr);
  EXPECT_EQ(ok("window|is_maximized"), false);
  EXPECT_EQ(ok("window|set_fullscreen", {{"value", true}}), nullptr);
  EXPECT_EQ(ok("window|is_fullscreen"), true);
  EXPECT_EQ(ok("window|minimize"), nullptr);
  EXPECT_EQ(ok("window|is_minimized"), true);
  EXPECT_EQ(ok("window|unminimize"), nullptr);
  EXPECT_EQ(ok("window|set_focus"), nullptr);
  EXPECT_EQ(ok("window|is_focused"), true);
  // Not resizable: the toggle leaves the customer display as it is.
  EXPECT_EQ(ok("window|internal_toggle_maximize", {{"label", "customer-display"}}), nullptr);
  EXPECT_EQ(ok("window|is_maximized", {{"label", "customer-display"}}), false);
  // The log holds what changed the main window, in call order; the `is_` queries add nothing, and
  // the customer display's toggle is absent.
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"set_maximized", "set_maximized", "set_fullscreen",
                                                          "minimize", "unminimize", "set_focus"}));

  running->backend().fail_operation("minimize");
  EXPECT_EQ(error("window|minimize"), "injected failure: minimize");
  EXPECT_EQ(error("window|set_fullscreen"),
            "invalid args `value` for command `plugin:window|set_fullscreen`: command plugin:window|set_fullscreen "
            "missing required key value");
}

TEST_F(CoreServices, WebViewsFillTheirWindows) {
  EXPECT_EQ(ok("webview|get_all_webviews"),
            (Json{{{"label", "main"}, {"window_label", "main"}},
                  {{"label", "customer-display"}, {"window_label", "customer-display"}}}));
  EXPECT_EQ(ok("webview|webview_position"), (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(ok("webview|webview_size", Json::object(), "customer-display"), (Json{{"width", 1024}, {"height", 768}}));
  EXPECT_EQ(ok("webview|print"), nullptr);
  // The queries before it leave no entry, so printing is the one operation logged.
  EXPECT_EQ(running->window("main")->operations(), (std::vector<std::string>{"print"}));
}

}  // namespace
