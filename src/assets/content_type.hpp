#pragma once
// The content type an asset is served with: SVG by its name, then the type
// its leading bytes announce, then the type of its extension.

#include <string_view>

namespace assets {

std::string_view content_type(std::string_view key, std::string_view bytes) noexcept;

}  // namespace assets
