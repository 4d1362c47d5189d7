#pragma once
// The operating-system facts service ("os"): platform, processor
// architecture, host name and the system's version, read on every call.

#include <optional>
#include <string>
#include <string_view>

#include "framework/core/service.hpp"

namespace fw {

// The VERSION_ID of an os-release file (quotes removed), if it names one.
std::optional<std::string> os_release_version(std::string_view os_release);

class OsService : public Service {
 public:
  std::string_view key() const override { return "os"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
