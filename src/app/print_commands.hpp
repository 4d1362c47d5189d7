#pragma once
// Printing commands that the dispatcher starts. Each runs as a task and does
// its blocking work on the runtime's blocking pool.

#include "framework/core/call.hpp"

namespace app {

// Task: arguments "target" and "data_b64"; prints the bytes raw; null.
void print_raw_command(fw::NativeCall& call);

// Inline starter: moves the call into a task that prints the PDF of
// "pdf_b64" on "printer_name" or the default queue; null.
void print_pdf_command(fw::NativeCall& call);

// Task: the USB printers attached now, as an array.
void list_usb_printers_command(fw::NativeCall& call);

}  // namespace app
