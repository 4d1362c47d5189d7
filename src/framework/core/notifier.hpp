#pragma once
// Desktop notifications as the backends send them. The GTK backend talks to
// the desktop's notification service over the session bus; the headless
// backend keeps what it was asked to show. Any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace fw {

struct Notification {
  std::string app_name;
  std::string title;
  std::string body;
  std::string icon;  // an icon name or file path; empty: the application's
  bool operator==(const Notification&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification; its id, by which it can be closed.
  virtual std::expected<std::uint32_t, std::string> notify(const Notification& notification) = 0;
  // Closes a notification that is still showing.
  virtual std::expected<void, std::string> close(std::uint32_t id) = 0;
  // The ids that the desktop reported closed since the last call (expired,
  // dismissed, clicked away).
  virtual std::vector<std::uint32_t> take_closed() = 0;
  // Whether the desktop shows notifications: a desktop grants them by running
  // a notification service that answers. May wait on that service.
  virtual bool available() = 0;
};

}  // namespace fw
