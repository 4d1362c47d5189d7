/*
 * Runs a command's row from the set the service refers to.
 */
#include "framework/services/unsupported_service.hpp"

namespace fw {

bool UnsupportedService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(commands_.find(command), std::move(call));
}

}  // namespace fw
