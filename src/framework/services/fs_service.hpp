#pragma once
// The file service ("fs"): the page reads and writes files in the folders
// its path scope allows. Every path is resolved (normalised, links followed)
// and checked against the scope before anything touches it; handles, line
// readers and watches belong to the calling window and close when it goes.
// The commands and their shapes are in docs/page-api.md.

#include <memory>

#include "framework/core/service.hpp"
#include "framework/services/file_resources.hpp"

namespace fw {

class FsService : public Service {
 public:
  FsService() : resources_(std::make_shared<FileResources>()) {}
  std::string_view key() const override { return "fs"; }
  std::expected<void, std::string> initialize(App& app) override;
  void on_window_event(Window& window, const WindowEvent& event) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
  bool close_resource(std::string_view window, std::uint32_t id) override { return resources_->remove(window, id); }
  void on_exit(App&) override { resources_->close_all(); }

 private:
  std::shared_ptr<FileResources> resources_;
};

}  // namespace fw
