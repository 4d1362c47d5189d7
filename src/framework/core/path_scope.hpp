#pragma once
// The file-system service's path scope. An entry is a base-directory variable
// ("$APPDATA", "$DOWNLOAD", ...) alone, naming the folder itself, or followed
// by a tail of glob segments: "*" any run within one name (never crossing
// "/"), "**" any number of names, "?" and "[...]" as in globs. A name that
// starts with "." is matched only by a segment that starts with "." ("**"
// never takes one). Paths are normalised and their symbolic links resolved
// before they are matched, and the folders of the variables likewise, so
// ".." and links cannot lead out of a folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/glob_pattern.hpp"
#include "framework/core/paths.hpp"
#include "framework/core/permissions.hpp"

namespace fw {

inline constexpr std::string_view kFsScopeKey = "fs";

struct PathPattern {
  std::filesystem::path folder;  // resolved
  // The names below the folder: a glob each, or nothing for "**".
  std::vector<std::optional<GlobPattern>> tail;
};

struct PathScope {
  std::vector<PathPattern> allow;
  std::vector<PathPattern> deny;
};

// The folder a base-directory variable names; nothing when the variable is
// unknown or its folder cannot be found (no home folder, a switched-off user
// folder).
std::optional<std::filesystem::path> base_directory(const PathResolver& paths, std::string_view variable);

// Reads scope entries of the form {"path": "$VARIABLE[/tail]"}. An allowed
// entry whose folder cannot be found allows nothing; a denied one fails the
// read, since leaving it out would allow more.
std::expected<PathScope, std::string> read_path_scope(const ScopeEntries& scope, const PathResolver& paths);

// The path scope of an admitted call: its command scopes and the global
// scope "fs", each parsed once.
std::expected<PathScope, std::string> path_scope_of_call(const PermissionTables& tables,
                                                         std::span<const ResolvedCommand> entries,
                                                         const PathResolver& paths);

// Whether a path's last name is resolved when it is a symbolic link: kept
// for the commands that work on the link itself (its status, removing or
// renaming it), so that they never reach what it points to.
enum class LastName { Follow, Keep };

// The resolved path, on which the service then works; or the refusal
// "path not allowed on the configured scope: <path>".
std::expected<std::filesystem::path, std::string> check_path_scope(const PathScope& scope,
                                                                   const std::filesystem::path& path,
                                                                   LastName last = LastName::Follow);

}  // namespace fw
