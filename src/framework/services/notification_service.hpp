#pragma once
// The notification service ("notification"): the page shows notifications
// through the desktop's notification service. Desktops grant every program
// notifications without asking, so the permission is always "granted".
// Channels, action types, scheduled notifications and listeners belong to
// mobile systems and answer that they are not supported here.

#include <cstdint>
#include <map>
#include <mutex>

#include "framework/core/notifier.hpp"
#include "framework/core/service.hpp"

namespace fw {

class NotificationService : public Service {
 public:
  // The service's state, managed by the application.
  struct Data {
    std::mutex mutex;
    // The notifications shown and not yet closed, by id.
    std::map<std::uint32_t, Notification> active;
  };

  std::string_view key() const override { return "notification"; }
  std::expected<void, std::string> initialize(App& app) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
  std::string_view page_script() const override;
};

}  // namespace fw
