#include "framework/services/app_service.hpp"

#include <array>
#include <cstddef>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/services/unsupported_service.hpp"

namespace fw {
namespace {

std::string app_version(App& app) { return app.package_info().version.text(); }
std::string app_name(App& app) { return app.package_info().name; }
std::string app_identifier(App& app) { return app.context().identifier; }
// The program runs from its build or an installed copy, never from a bundle
// format of its own.
std::nullptr_t app_bundle_type() { return nullptr; }

constexpr auto kAppRows = sorted_by_length(std::array{
    row<"version", &app_version, Inline, CallingApp>(),
    row<"name", &app_name, Inline, CallingApp>(),
    row<"identifier", &app_identifier, Inline, CallingApp>(),
    row<"framework_version", &framework_version, Inline>(),
    row<"bundle_type", &app_bundle_type, Inline>(),
    // Application-wide listeners serve events of mobile systems (a back
    // button), which a desktop does not send.
    row<"register_listener", &not_supported_here<"app", "register_listener">, Inline>(),
    row<"remove_listener", &not_supported_here<"app", "remove_listener">, Inline>(),
});
constexpr CommandSet kAppCommands{kAppRows};

}  // namespace

std::string_view framework_version() { return ORLENTA_FRAMEWORK_VERSION; }

bool AppService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kAppCommands.find(command), std::move(call));
}

}  // namespace fw
