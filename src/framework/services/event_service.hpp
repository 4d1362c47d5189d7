#pragma once
// The framework's event service ("event"): the page registers listeners and
// sends events to the pages of every window or of one window. The page's
// bridge keeps the callbacks; the service checks names and hands out the
// listener ids that the page unlistens with.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "framework/core/service.hpp"

namespace fw {

// Event names are made of letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

class EventService : public Service {
 public:
  // The service's state, managed by the application.
  struct Data {
    std::atomic<std::uint64_t> next_listener{1};
  };

  std::string_view key() const override { return "event"; }
  std::expected<void, std::string> initialize(App& app) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
};

}  // namespace fw
