#pragma once
// The process service ("process"): the page ends the program, or ends it and
// starts it again. Both answer first, then end the event loop, so that the
// program ends the way it always does (the window state is saved, the
// process ends after flushing).

#include "framework/core/service.hpp"

namespace fw {

class ProcessService : public Service {
 public:
  std::string_view key() const override { return "process"; }
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
