#pragma once
// The framework's window service ("window") and web-view service
// ("webview"): what the page may ask about its windows and monitors, and the
// few window operations it is granted (maximise, minimise, un-minimise, focus,
// full screen, printing the page). Each command works on the calling window
// unless `label` names another.

#include "framework/core/service.hpp"
#include "support/json.hpp"

namespace fw {

struct Monitor;
support::Json monitor_json(const Monitor& monitor);

class WindowService : public Service {
 public:
  std::string_view key() const override { return "window"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

class WebviewService : public Service {
 public:
  std::string_view key() const override { return "webview"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
