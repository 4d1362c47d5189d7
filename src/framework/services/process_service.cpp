#include "framework/services/process_service.hpp"

#include <array>
#include <cstdint>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"

namespace fw {
namespace {

// Ending the loop only queues its end: the call's answer, sent when the body
// returns, still reaches the page (the call runs on the main thread). `code`
// is the exit status, 0 to 255 (default 0).
void process_exit(App& app, std::optional<std::uint8_t> code) { app.exit(code.value_or(0)); }

void process_restart(App& app) { app.restart(); }

constexpr auto kProcessRows = sorted_by_length(std::array{
    row<"exit", &process_exit, Inline, CallingApp, Opt<std::uint8_t, "code">>(),
    row<"restart", &process_restart, Inline, CallingApp>(),
});
constexpr CommandSet kProcessCommands{kProcessRows};

}  // namespace

bool ProcessService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kProcessCommands.find(command), std::move(call));
}

}  // namespace fw
