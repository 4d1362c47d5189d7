#pragma once
// The core resources service ("resources"): `close` lets the page close one
// thing it holds open in a service (a file handle, a line reader, a watch)
// before its window goes. The id is looked for among the calling window's own
// resources only, so a page can never close what another window opened.

#include <string_view>

#include "framework/core/service.hpp"

namespace fw {

class ResourcesService : public Service {
 public:
  std::string_view key() const override { return "resources"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
