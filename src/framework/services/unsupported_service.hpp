#pragma once
// Commands that this program does not offer on its platform: each answers
// that it is not supported here, naming the command. Single commands of
// several services are such, and whole core services: the menu bar, the tray
// icon and images (there is no menu bar or tray icon on Linux).

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/binding.hpp"
#include "framework/core/command.hpp"
#include "framework/core/service.hpp"

namespace fw {

// The answer of a command that this program does not offer on its platform.
inline std::string not_supported(std::string_view key, std::string_view command) {
  return "plugin:" + std::string(key) + "|" + std::string(command) + " is not supported by this program";
}

// The body of a command of the service `Key` that this program does not offer.
template <Name Key, Name Command>
std::expected<void, std::string> not_supported_here() {
  return std::unexpected(not_supported(Key.view(), Command.view()));
}

// The rows of the service `Key`'s commands that this program does not offer.
template <Name Key, Name... Commands>
consteval auto unsupported_rows() {
  return sorted_by_length(std::array{row<Commands, &not_supported_here<Key, Commands>, Inline>()...});
}

class UnsupportedService : public Service {
 public:
  // `commands` are rows of unsupported_rows, living as long as the service.
  UnsupportedService(std::string key, const CommandSet& commands) : key_(std::move(key)), commands_(commands) {}

  std::string_view key() const override { return key_; }
  bool handle_call(std::string_view command, NativeCall& call) override;

 private:
  std::string key_;
  const CommandSet& commands_;
};

}  // namespace fw
