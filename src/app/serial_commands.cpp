#include "app/serial_commands.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/arguments.hpp"
#include "serial_ports/port_commands.hpp"

namespace app {
namespace {

void answer_serial(const fw::ReplyChannel& reply, const std::expected<void, serial_ports::SerialCommandError>& outcome) {
  if (outcome) {
    reply.resolve_null();
  } else {
    reply.reject(serial_ports::serial_command_error_value(outcome.error()));
  }
}

// The commands that take only "port" and "baudRate".
void run_on_port(fw::NativeCall& call,
                 std::expected<void, serial_ports::SerialCommandError> (*body)(std::string_view, std::uint32_t)) {
  const auto args = fw::read_arguments(call, fw::Required<std::string>{"port"}, fw::Required<std::uint32_t>{"baudRate"});
  if (!args) {
    call.reply.reject_text(args.error());
    return;
  }
  const auto& [port, baud_rate] = *args;
  answer_serial(call.reply, body(port, baud_rate));
}

}  // namespace

void list_serial_ports_command(fw::NativeCall& call) {
  const auto ports = serial_ports::list_serial_ports();
  if (!ports) {
    call.reply.reject(serial_ports::serial_command_error_value(ports.error()));
    return;
  }
  // The records keep their own key order, so the text is written here.
  call.reply.resolve_json(serial_ports::serial_port_list_json(*ports));
}

void serial_write_command(fw::NativeCall& call) {
  const auto args = fw::read_arguments(call, fw::Required<std::string>{"port"}, fw::Required<std::uint32_t>{"baudRate"},
                                       fw::Required<std::vector<std::uint8_t>>{"data"});
  if (!args) {
    call.reply.reject_text(args.error());
    return;
  }
  const auto& [port, baud_rate, data] = *args;
  answer_serial(call.reply, serial_ports::serial_write(port, baud_rate, data));
}

void serial_probe_command(fw::NativeCall& call) { run_on_port(call, &serial_ports::serial_probe); }

void open_cash_drawer_command(fw::NativeCall& call) { run_on_port(call, &serial_ports::open_cash_drawer); }

}  // namespace app
