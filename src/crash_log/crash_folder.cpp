#include "crash_log/crash_folder.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace crash_log {

std::optional<std::vector<std::string>> sorted_entry_names(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  // A failed step ends the listing; what was read so far still counts.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().native());
  }
  // std::string compares as unsigned bytes, and a prefix sorts first.
  std::ranges::sort(names);
  return names;
}

void cut_to_greatest(const std::filesystem::path& folder, std::size_t keep) {
  const auto names = sorted_entry_names(folder);
  if (!names || names->size() <= keep) return;
  for (std::size_t i = 0; i < names->size() - keep; ++i) {
    ::unlink((folder / (*names)[i]).c_str());
  }
}

bool has_json_extension(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

}  // namespace crash_log
