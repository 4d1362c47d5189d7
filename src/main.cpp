/*
 * Prepares the process before building the backend that the application runs on.
 */
#include "app/run.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/process.hpp"

int main() {
  fw::prepare_process();
  app::run(fw::make_backend());
}
