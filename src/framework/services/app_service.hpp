#pragma once
// The framework's application-facts service ("app"): the application's name,
// version and identifier from its package details and configuration, and the
// framework's own version.

#include "framework/core/service.hpp"

namespace fw {

// The version of this framework (it ships with the program and shares its version).
std::string_view framework_version();

class AppService : public Service {
 public:
  std::string_view key() const override { return "app"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
