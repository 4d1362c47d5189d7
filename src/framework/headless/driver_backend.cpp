/*
 * Supplies a headless backend, attached before it is returned to a driver on standard input,
 * standard output and the end-signal descriptor.
 */
#include <unistd.h>

#include <cstdio>

#include "framework/core/end_signals.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/headless/stdio_driver.hpp"

namespace fw {

std::unique_ptr<Backend> make_backend() {
  auto backend = std::make_unique<HeadlessBackend>();
  StdioDriver::attach(*backend, STDIN_FILENO, stdout, end_signal_fd());
  return backend;
}

}  // namespace fw
