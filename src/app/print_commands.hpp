#pragma once
// Printing commands that the dispatcher starts. Each runs as a task and does
// its blocking work on the runtime's blocking pool.

#include "framework/core/call.hpp"

namespace app {

// Task: arguments "target" and "data_b64"; prints the bytes raw; null.
void print_raw_command(fw::NativeCall& call);

// Task: arguments "printer_name" (optional) and "pdf_b64"; prints the PDF on
// that queue or the default one; null.
void print_pdf_command(fw::NativeCall& call);

// Task: the USB printers attached now, as an array.
void list_usb_printers_command(fw::NativeCall& call);

}  // namespace app
