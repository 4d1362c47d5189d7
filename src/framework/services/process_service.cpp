#include "framework/services/process_service.hpp"

#include <array>
#include <cstdint>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

// Ending the loop only queues its end: the answer below still reaches the
// page (the call runs on the main thread). `code` is the exit status, 0 to
// 255 (default 0).
CommandResult exit(App*& app, const NativeCall& call) {
  auto code = read_optional_argument<std::uint8_t>(call, "code");
  if (!code) return std::unexpected(code.error());
  app->exit(code->value_or(0));
  return Json(nullptr);
}

CommandResult restart(App*& app, const NativeCall&) {
  app->restart();
  return Json(nullptr);
}

constexpr std::array<ServiceCommand<App*>, 2> kProcessCommands{{
    {"exit", Place::Inline, exit},
    {"restart", Place::Inline, restart},
}};

}  // namespace

std::expected<void, std::string> ProcessService::initialize(App& app) {
  app_ = std::make_shared<App*>(&app);
  return {};
}

bool ProcessService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<App*>(kProcessCommands, app_, command, call);
}

}  // namespace fw
