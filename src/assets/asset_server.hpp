#pragma once
// The asset table behind the framework's scheme handler: every web view of
// the program loads its pages from the scheme's own origin.

#include "assets/scheme_request.hpp"
#include "framework/core/assets.hpp"

namespace assets {

class AssetServer final : public fw::AssetResolver {
 public:
  AssetServer(AssetTable table, ServeSettings settings) : table_(table), settings_(std::move(settings)) {}

  // `request` is the request's URL, or its path on the scheme's origin.
  fw::SchemeResponse serve(std::string_view request) const override;

  const AssetTable& table() const noexcept { return table_; }
  const ServeSettings& settings() const noexcept { return settings_; }

 private:
  AssetTable table_;
  ServeSettings settings_;
};

// Eight bytes of the system's random source; none when it fails.
std::optional<std::uint64_t> system_nonce();

}  // namespace assets
