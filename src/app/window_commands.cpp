#include "app/window_commands.hpp"

#include "customer_display/customer_display.hpp"
#include "framework/core/arguments.hpp"
#include "main_window/reveal.hpp"

namespace app {

void app_window_ready_command(fw::NativeCall& call) {
  auto window = call.webview.window();
  if (!window) {
    call.reply.reject_text(kNoCallingWindow);
    return;
  }
  auto args = fw::read_arguments(call, fw::Optional<std::string>{"background"});
  if (!args) {
    call.reply.reject_text(args.error());
    return;
  }
  main_window::app_window_ready(call.webview.app(), window->label(), std::get<0>(*args));
  call.reply.resolve_null();
}

void open_customer_display_command(fw::NativeCall& call) {
  auto reply = customer_display::open_customer_display(call.webview.app());
  if (reply) {
    call.reply.resolve_json(reply->to_json_text());
  } else {
    call.reply.reject_text(reply.error());
  }
}

void close_customer_display_command(fw::NativeCall& call) {
  customer_display::close_customer_display(call.webview.app());
  call.reply.resolve_null();
}

}  // namespace app
