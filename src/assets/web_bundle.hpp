#pragma once
// The program's own web bundle, packed from web/ at build time.

#include "assets/asset_table.hpp"

namespace assets {

AssetTable web_bundle() noexcept;

}  // namespace assets
