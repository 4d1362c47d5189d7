#pragma once
// The crash folder as a list of entry names: the hook cuts it, the hand-over
// takes the ".json" files from it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crash_log {

// How many entries the folder keeps after a fault.
inline constexpr std::size_t kKeptCrashEntries = 10;

// The names of every entry of `folder` (any kind, hidden ones too) in byte
// order; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> sorted_entry_names(const std::filesystem::path& folder);

// Deletes, as files, the entries of `folder` whose names sort before the
// `keep` greatest. A deletion that fails is not made up for by another.
void cut_to_greatest(const std::filesystem::path& folder, std::size_t keep);

// True when the name's extension is exactly "json": it holds a "." that is
// not its first character, and the text after its last "." is "json".
bool has_json_extension(std::string_view name) noexcept;

}  // namespace crash_log
