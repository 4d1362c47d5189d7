#pragma once
// The application context, built once at start-up on a thread of its own.

#include "framework/core/package.hpp"

namespace app {

fw::AppContext build_context();

// The body of the context-builder thread: builds the context into `out`.
void context_thread_main(fw::AppContext& out);

}  // namespace app
