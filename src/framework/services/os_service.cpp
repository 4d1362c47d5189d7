#include "framework/services/os_service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <climits>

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

CommandResult platform(NoData&, const NativeCall&) { return Json("linux"); }

CommandResult arch(NoData&, const NativeCall&) {
  auto name = system_name();
  if (!name) return std::unexpected(name.error());
  return Json(std::string(name->machine));
}

CommandResult hostname(NoData&, const NativeCall&) {
  char text[HOST_NAME_MAX + 1] = {};
  if (::gethostname(text, sizeof text - 1) != 0) {
    return std::unexpected("the host name could not be read: " + support::c_locale_error_text(errno));
  }
  return Json(std::string(text));
}

// The distribution's version ("12"); a system without one (a rolling
// release) answers its kernel's release instead.
CommandResult os_version(NoData&, const NativeCall&) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = support::read_file_limited(file, kMaxOsRelease);
    if (!text) continue;
    if (auto id = os_release_version(*text)) return Json(*id);
    break;
  }
  auto name = system_name();
  if (!name) return std::unexpected(name.error());
  return Json(std::string(name->release));
}

constexpr std::array<ServiceCommand<NoData>, 4> kOsCommands{{
    {"platform", Place::Inline, platform},
    {"arch", Place::Inline, arch},
    {"hostname", Place::Inline, hostname},
    {"version", Place::Task, os_version},
}};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> os_release_version(std::string_view os_release) {
  constexpr std::string_view kKey = "VERSION_ID=";
  while (!os_release.empty()) {
    const auto end = os_release.find('\n');
    std::string_view line = trim(os_release.substr(0, end));
    os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

bool OsService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<NoData>(kOsCommands, data_, command, call);
}

}  // namespace fw
