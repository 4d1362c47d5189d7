#include "framework/services/resources_service.hpp"

#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/runtime.hpp"

namespace fw {

bool ResourcesService::handle_call(std::string_view command, NativeCall& call) {
  if (command != "close") return false;
  auto rid = read_argument<std::uint32_t>(call, "rid");
  if (!rid) {
    call.reply.reject_text(rid.error());
    return true;
  }
  // Closing a file or stopping a watch's thread may wait on the system: a task.
  Runtime::shared().spawn([call = std::move(call), id = *rid] {
    if (call.webview.app().close_resource(call.webview.label(), id)) {
      call.reply.resolve_null();
    } else {
      call.reply.reject_text("no open resource with the id " + std::to_string(id));
    }
  });
  return true;
}

}  // namespace fw
