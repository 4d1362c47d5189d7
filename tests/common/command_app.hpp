#pragma once
// Runs the program's commands as the dispatcher starts them, on an application
// of the headless backend (its loop not running) that manages states the test
// owns. A start runs on the calling thread; the reply is captured.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "app/command_table.hpp"
#include "common/reply_capture.hpp"
#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace testing_support {

class CommandApp {
 public:
  CommandApp() {
    auto built =
        fw::Builder{}.commands(app::kCommands).build(fw::AppContext{}, std::make_unique<fw::HeadlessBackend>());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
  }

  // Manages `state` without owning it: the test keeps it alive.
  template <class T>
  void manage(T& state) {
    app_->manage_shared(std::shared_ptr<T>(std::shared_ptr<void>(), &state));
  }

  fw::App& app() { return *app_; }

  // The call as the page would send it, addressed to this application.
  fw::NativeCall make(std::string command, fw::CallBody body, fw::ReplyChannel reply) {
    return make_call(std::move(command), std::move(body), std::move(reply), app_.get());
  }

  // The start of a command of the program's table.
  static fw::CommandStart start(std::string_view command) {
    const fw::CommandEntry* entry = app::kCommands.find(command);
    if (entry == nullptr) throw std::runtime_error("no command " + std::string(command));
    return entry->start;
  }

  // Runs the command's start here and gives its one reply. `repeated`: the
  // keys that the body's text gave twice, as the bridge notes them.
  fw::Reply run(std::string command, fw::CallBody body, support::RepeatedKeys repeated = {}) {
    ReplyCapture capture;
    fw::NativeCall call = make(command, std::move(body), capture.channel());
    call.repeated_keys = std::move(repeated);
    start(command)(call);
    auto replies = capture.replies();
    EXPECT_EQ(replies.size(), 1u) << command;
    return replies.empty() ? fw::Reply{} : replies[0];
  }

 private:
  std::unique_ptr<fw::App> app_;
};

}  // namespace testing_support
