#pragma once
// A core service of which this program offers nothing: the menu bar, the tray
// icon and images. It has no menu bar or tray icon on Linux, so
// every command of these keys answers that it is not supported here, naming
// the command.

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/service.hpp"

namespace fw {

class UnsupportedService : public Service {
 public:
  UnsupportedService(std::string key, std::vector<std::string_view> commands)
      : key_(std::move(key)), commands_(std::move(commands)) {}

  std::string_view key() const override { return key_; }
  bool handle_call(std::string_view command, NativeCall& call) override;

 private:
  std::string key_;
  std::vector<std::string_view> commands_;
};

}  // namespace fw
