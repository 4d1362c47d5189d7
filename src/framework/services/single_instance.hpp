#pragma once
// The single-instance service: the first launch listens on a Unix-domain
// socket; a later launch of the same user with the same data folder hands its
// arguments and working folder over and ends with exit status 0 before it has
// opened a window. The first runs the callback on a runtime worker.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/service.hpp"

namespace fw {

using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstanceService : public Service {
 public:
  explicit SingleInstanceService(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view key() const override { return "single-instance"; }
  // Becomes the first instance, or hands this launch over and ends the process.
  std::expected<void, std::string> initialize(App& app) override;
  // Removes the socket file, so that the next launch finds no leftover.
  void on_exit(App& app) override;

 private:
  void serve(App& app, int listener);
  SecondInstanceCallback callback_;
  std::optional<std::filesystem::path> listening_at_;
};

// Where the socket lives: $XDG_RUNTIME_DIR (named after the identifier and
// the data folder, so that separate data folders are separate programs), else
// the data folder itself. Nothing when neither can be resolved.
std::optional<std::filesystem::path> single_instance_socket_path(const App& app);

// The hand-over message and its reader (bounded, strict).
std::string encode_launch(const Launch& launch);
std::optional<Launch> decode_launch(std::string_view text);

}  // namespace fw
