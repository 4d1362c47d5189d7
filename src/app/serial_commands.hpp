#pragma once
// Serial-port commands; the dispatcher runs them inline on the main thread.

#include "framework/core/call.hpp"

namespace app {

void list_serial_ports_command(fw::NativeCall& call);
void serial_write_command(fw::NativeCall& call);
void serial_probe_command(fw::NativeCall& call);
void open_cash_drawer_command(fw::NativeCall& call);

}  // namespace app
