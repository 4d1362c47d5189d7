#pragma once
// The dialog service ("dialog"): native message and confirmation dialogs and
// the file choosers to open and save, shown over the calling window by the
// backend. The answer comes when the user has chosen; the file service
// decides what the page may then do with a chosen path.

#include <string>

#include "framework/core/service.hpp"

namespace fw {

class DialogService : public Service {
 public:
  std::string_view key() const override { return "dialog"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
  std::string_view page_script() const override;
};

}  // namespace fw
