#include "framework/services/unsupported_service.hpp"

#include <algorithm>

#include "framework/services/service_command.hpp"

namespace fw {

bool UnsupportedService::handle_call(std::string_view command, NativeCall& call) {
  if (std::ranges::find(commands_, command) == commands_.end()) return false;
  call.reply.reject_text(not_supported(key_, command));
  return true;
}

}  // namespace fw
