#pragma once
// The shell service ("shell"): opens an address with the desktop's default
// handler (`xdg-open`), which is started and not waited for (a thread reaps
// it). Only addresses that match the service's rule are opened:
//   ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
// and none that holds a control character (a line break would let the rest of
// the text ride along past the rule).

#include <string_view>

#include "framework/core/service.hpp"

namespace fw {

bool shell_open_allowed(std::string_view address);

class ShellService : public Service {
 public:
  std::string_view key() const override { return "shell"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
  std::string_view page_script() const override;
};

}  // namespace fw
