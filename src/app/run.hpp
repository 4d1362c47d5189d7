#pragma once
// Start-up: builds the context, registers the framework services and the
// program's hooks, builds the application and runs its event loop.

#include <memory>
#include <string_view>
#include <vector>

#include "framework/core/app.hpp"

namespace app {

// Whether the service settings ask for the updater: an "updater" object whose
// "pubkey" is a non-blank text and whose "endpoints" hold a non-blank text.
bool updater_settings_pass(const fw::Json& service_settings);

// The keys of the framework services that start-up registers, in order.
std::vector<std::string_view> planned_service_keys(const fw::Json& service_settings);

// The service registered under `key`, or nothing while this build has none.
std::unique_ptr<fw::Service> make_service(std::string_view key);

// The builder with the services and hooks of this program.
fw::Builder make_builder(const fw::AppContext& context);

// Runs the program on `backend`, which the executable chooses: real windows
// or the headless driver.
[[noreturn]] void run(std::unique_ptr<fw::Backend> backend);

}  // namespace app
