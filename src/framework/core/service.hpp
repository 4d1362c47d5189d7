#pragma once
// A framework service: registered with the builder, initialised in order of
// registration while the application is built, and told about windows and the
// end of the run. The page calls a service's commands as "plugin:<key>|<name>".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/call.hpp"
#include "framework/core/window.hpp"

namespace fw {

class App;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view key() const = 0;

  // Runs while the application is built; an error stops the program.
  virtual std::expected<void, std::string> initialize(App&) { return {}; }
  virtual void on_window_created(Window&) {}
  virtual void on_window_event(Window&, const WindowEvent&) {}
  // A page call "plugin:<key>|<command>"; false when the service has no such command.
  virtual bool handle_call(std::string_view /*command*/, NativeCall& /*call*/) { return false; }
  // Closes what the page of `window` keeps open in this service under `id`
  // (the page's "resources|close"); false when that window holds nothing of
  // this service with that id. Any thread.
  virtual bool close_resource(std::string_view /*window*/, std::uint32_t /*id*/) { return false; }
  // The event loop has ended; the process ends next.
  virtual void on_exit(App&) {}
  // A script that every page of the program's own scheme runs at its start,
  // after the global API scripts; empty for none.
  virtual std::string_view page_script() const { return {}; }
};

}  // namespace fw
