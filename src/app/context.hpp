#pragma once
// The application context, built once at start-up on a thread of its own
// from constants of the build.

#include "assets/asset_table.hpp"
#include "assets/web_bundle.hpp"
#include "framework/core/package.hpp"

namespace app {

// Takes the embedded asset table and assembles the rest from the generated
// configuration; reads nothing from disk, the environment or the command line.
fw::AppContext build_context(assets::AssetTable table = assets::web_bundle());

// The body of the context-builder thread: builds the context into `slot`.
void context_thread_main(assets::AssetTable table, fw::AppContext& slot);

}  // namespace app
