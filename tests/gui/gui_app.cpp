#include "gui/gui_app.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <cstdlib>

#include "app/context.hpp"
#include "app/dispatch.hpp"
#include "app/run.hpp"
#include "framework/core/assets.hpp"

namespace gui_testing {
namespace {

class TestPage : public fw::AssetResolver {
 public:
  TestPage(std::string main_script, std::string display_script)
      : main_script_(std::move(main_script)), display_script_(std::move(display_script)) {}
  fw::SchemeResponse serve(std::string_view) const override {
    fw::SchemeResponse response;
    response.mime_type = "text/html";
    response.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>test page</title></head>"
                    "<body><script>\n"
                    "const api = window.__ORLENTA__;\n"
                    "const report = (value) => api.invoke('test_report', { value: value });\n"
                    "if (location.pathname === '/index.html') {\n" +
                    main_script_ + "\n} else {\n" + display_script_ + "\n}\n</script></body></html>";
    return response;
  }

 private:
  std::string main_script_;
  std::string display_script_;
};

}  // namespace

void Reports::push(Report report) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(report));
  arrived_.notify_all();
}

std::optional<Report> Reports::next(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
  Report report = std::move(queue_.front());
  queue_.pop_front();
  return report;
}

GuiApp::GuiApp(std::string main_script, std::string display_script) {
  char home[] = "/tmp/orlenta-gui-XXXXXX";
  ::setenv("HOME", ::mkdtemp(home), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");

  fw::AppContext context = app::build_context();
  context.assets = std::make_shared<TestPage>(std::move(main_script), std::move(display_script));
  fw::Builder builder = app::make_builder(context);
  builder.invoke_handler([reports = reports_](fw::NativeCall call) {
    if (call.command != "test_report") return app::invoke_handler(std::move(call));
    const auto& body = std::get<fw::Json>(call.body);
    reports->push(Report{call.webview.label(), body.contains("value") ? body["value"] : fw::Json()});
    call.reply.resolve_null();
    return true;
  });
  auto built = builder.build(std::move(context), fw::make_backend());
  if (!built) throw std::runtime_error(built.error());
  app_ = built->release();
  std::promise<void> ready;
  auto started = ready.get_future();
  loop_ = std::thread([this, &ready] {
    app_->run([&ready](fw::App&, fw::RunEvent event) {
      if (event == fw::RunEvent::Ready) ready.set_value();
    });
    ended_ = true;
  });
  started.wait();
  ready_at_ = std::chrono::steady_clock::now();
}

GuiApp::~GuiApp() {
  const char* screenshot = std::getenv("ORLENTA_SCREENSHOT");
  if (testing::Test::HasFailure() && screenshot != nullptr) {
    shell("import -window root '" + std::string(screenshot) + "'");
    std::printf("screenshot: %s\n", screenshot);
  }
  app_->exit(0);
  loop_.join();
}

fw::Json GuiApp::next_report(std::chrono::milliseconds limit) {
  auto report = reports_->next(limit);
  if (!report) {
    ADD_FAILURE() << "the page sent no report";
    return fw::Json();
  }
  return report->value;
}

bool GuiApp::wait_for_end(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ended_;
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string visible_window(const std::string& title) {
  std::string ids = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

std::optional<Geometry> window_geometry(const std::string& id) {
  if (id.empty()) return std::nullopt;
  std::string info = shell("xwininfo -id " + id);
  auto number = [&](std::string_view label) -> std::optional<int> {
    auto at = info.find(label);
    if (at == std::string::npos) return std::nullopt;
    const char* start = info.c_str() + at + label.size() + 1;  // past the colon
    char* end = nullptr;
    long value = std::strtol(start, &end, 10);
    if (end == start) return std::nullopt;
    return static_cast<int>(value);
  };
  auto x = number("Absolute upper-left X");
  auto y = number("Absolute upper-left Y");
  auto width = number("Width");
  auto height = number("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

std::string colour_near_corner(const std::string& id) {
  auto geometry = window_geometry(id);
  if (!geometry) return "";
  std::string at = std::to_string(geometry->x + 40) + "+" + std::to_string(geometry->y + 40);
  std::string text = shell("import -window root -crop 1x1+" + at + " -depth 8 txt:- 2>/dev/null");
  auto start = text.find("srgb(");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find(')', start) + 1 - start);
}

}  // namespace gui_testing
