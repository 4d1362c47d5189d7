#include "framework/services/app_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

CommandResult app_version(App*& app, const NativeCall&) { return Json(app->package_info().version.text()); }
CommandResult name(App*& app, const NativeCall&) { return Json(app->package_info().name); }
CommandResult identifier(App*& app, const NativeCall&) { return Json(app->context().identifier); }
CommandResult framework(App*&, const NativeCall&) { return Json(std::string(framework_version())); }
// The program runs from its build or an installed copy, never from a bundle
// format of its own.
CommandResult bundle_type(App*&, const NativeCall&) { return Json(nullptr); }
// Application-wide listeners serve events of mobile systems (a back button),
// which a desktop does not send.
CommandResult register_listener(App*&, const NativeCall&) {
  return std::unexpected(not_supported("app", "register_listener"));
}
CommandResult remove_listener(App*&, const NativeCall&) {
  return std::unexpected(not_supported("app", "remove_listener"));
}

constexpr std::array<ServiceCommand<App*>, 7> kAppCommands{{
    {"version", Place::Inline, app_version},
    {"name", Place::Inline, name},
    {"identifier", Place::Inline, identifier},
    {"framework_version", Place::Inline, framework},
    {"bundle_type", Place::Inline, bundle_type},
    {"register_listener", Place::Inline, register_listener},
    {"remove_listener", Place::Inline, remove_listener},
}};

}  // namespace

std::string_view framework_version() { return ORLENTA_FRAMEWORK_VERSION; }

std::expected<void, std::string> AppService::initialize(App& app) {
  app_ = std::make_shared<App*>(&app);
  return {};
}

bool AppService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<App*>(kAppCommands, app_, command, call);
}

}  // namespace fw
