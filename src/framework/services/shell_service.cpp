#include "framework/services/shell_service.hpp"

#include <algorithm>
#include <array>

#include "framework/core/binding.hpp"
#include "framework/services/page_scripts.hpp"
#include "support/child_process.hpp"

namespace fw {
namespace {

bool address_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool address_control_character(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::expected<void, std::string> shell_open(const std::string& address) {
  if (!shell_open_allowed(address)) {
    return std::unexpected("the address `" + address +
                           "` is not opened: only mailto:, tel:, http:// and https:// addresses are");
  }
  if (!support::start_unwaited_child("xdg-open", {address})) {
    return std::unexpected("Could not open `" + address + "`: the desktop's opener (xdg-open) could not be started.");
  }
  return {};
}

constexpr auto kShellRows = sorted_by_length(std::array{
    row<"open", &shell_open, Inline, Arg<std::string, "path">>(),
});
constexpr CommandSet kShellCommands{kShellRows};

}  // namespace

bool shell_open_allowed(std::string_view address) {
  if (std::ranges::any_of(address, address_control_character)) return false;
  // The rule's `\w+` takes at least one word character right after the scheme,
  // and its `.+` one more character of any kind (backtracking into `\w+` when
  // needed), so the rule holds exactly when a word character and at least one
  // more character follow the scheme.
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!address.starts_with(scheme)) continue;
    std::string_view rest = address.substr(scheme.size());
    if (rest.size() >= 2 && address_word_character(rest.front())) return true;
  }
  return false;
}

bool ShellService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kShellCommands.find(command), std::move(call));
}

std::string_view ShellService::page_script() const { return shell_page_script(); }

}  // namespace fw
