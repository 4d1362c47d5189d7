#include "framework/services/resources_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"

namespace fw {
namespace resources_commands {
namespace {

std::expected<void, std::string> close(std::uint32_t id, App& app, const std::string& window) {
  if (!app.close_resource(window, id)) return std::unexpected("no open resource with the id " + std::to_string(id));
  return {};
}

// Closing a file or stopping a watch's thread may wait on the system: a task,
// behind the calls on the resource the page made before it.
constexpr auto kResourcesRows = sorted_by_length(std::array{
    row<"close", &close, InOrderOf<"rid">, Arg<std::uint32_t, "rid">, CallingApp, CallingLabel>(),
});
constexpr CommandSet kResourcesCommands{kResourcesRows};

}  // namespace
}  // namespace resources_commands

bool ResourcesService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(resources_commands::kResourcesCommands.find(command), std::move(call));
}

}  // namespace fw
