#pragma once
// The key-value store service ("store"): the page keeps small settings in
// named JSON files of the application data folder. Every command takes the
// store's name as `path`; the commands and their shapes are in docs/page-api.md.

#include "framework/core/service.hpp"

namespace fw {

class StoreService : public Service {
 public:
  std::string_view key() const override { return "store"; }
  std::expected<void, std::string> initialize(App& app) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
