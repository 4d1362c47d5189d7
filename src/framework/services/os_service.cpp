/*
 * Answers questions about the running system from `uname`, `gethostname` and the os-release files,
 * keeping nothing between calls. Each command body returns a value or an error text, and the table
 * links it to its name for `handle_call`.
 */
#include "framework/services/os_service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <climits>

#include "framework/core/binding.hpp"
#include "support/files.hpp"

namespace fw {
namespace {

constexpr std::size_t kMaxOsRelease = 64 * 1024;

std::expected<utsname, std::string> system_name() {
  utsname name{};
  if (::uname(&name) != 0)
    return std::unexpected("the system's name could not be read: " + support::c_locale_error_text(errno));
  return name;
}

std::string platform() { return "linux"; }

std::expected<std::string, std::string> arch() {
  auto name = system_name();
  if (!name) return std::unexpected(name.error());
  return std::string(name->machine);
}

std::expected<std::string, std::string> hostname() {
  // The zeroed buffer keeps its last byte out of the call, so the text ends in a null even if the
  // system fills the rest without one.
  char text[HOST_NAME_MAX + 1] = {};
  if (::gethostname(text, sizeof text - 1) != 0) {
    return std::unexpected("the host name could not be read: " + support::c_locale_error_text(errno));
  }
  return std::string(text);
}

// The distribution's version ("12"); a system without one (a rolling
// release) answers its kernel's release instead.
std::expected<std::string, std::string> os_version() {
  // The second file is tried only when the first cannot be read. A readable file without a usable
  // version ends the search, and the kernel release is answered.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = support::read_file_limited(file, kMaxOsRelease);
    if (!text) continue;
    if (auto id = os_release_version(*text)) return *id;
    break;
  }
  auto name = system_name();
  if (!name) return std::unexpected(name.error());
  return std::string(name->release);
}

// "version" reads files and so runs as a task; the others run inline.
constexpr auto kOsRows = sorted_by_length(std::array{
    row<"platform", &platform, Inline>(),
    row<"arch", &arch, Inline>(),
    row<"hostname", &hostname, Inline>(),
    row<"version", &os_version, Task>(),
});
constexpr CommandSet kOsCommands{kOsRows};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  // Both positions are inclusive, hence the + 1: for "  ab " first is 2, last is 3 and the length
  // is 2.
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> os_release_version(std::string_view os_release) {
  constexpr std::string_view kKey = "VERSION_ID=";
  while (!os_release.empty()) {
    const auto end = os_release.find('\n');
    std::string_view line = trim(os_release.substr(0, end));
    // A last line without a newline leaves an empty view, which ends the loop.
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    // Quotes are removed only as a matching pair: `"12"` becomes `12`, while a lone quote stays
    // because of the size test.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first VERSION_ID line decides: when its value is empty, later lines are not searched.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

bool OsService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kOsCommands.find(command), std::move(call));
}

}  // namespace fw
