/*
 * Parses scope entries into a resolved folder plus a tail of globs, and tests paths against them.
 * A call's command scopes and the global scope are merged into one list of allows and one of
 * denies. A path is then resolved the same way as the folders, split into names and compared name
 * by name: it needs one matching allow and no matching deny. Callers go on with the returned path,
 * as the one passed in may still run through links.
 */
#include "framework/core/path_scope.hpp"

#include <algorithm>

namespace fw {
namespace {

using Path = std::filesystem::path;

// A relative path is refused, because resolving it would depend on the working directory. The weak
// form of canonicalisation accepts names that do not exist yet, so a file about to be created can
// be checked too.
std::optional<Path> resolved(const Path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  Path out = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return out;
}

// The path with its folder resolved and its last name as it is. A last name
// "." or ".." is a folder and resolved like one.
std::optional<Path> resolved_but_last(const Path& path) {
  // "/a/b/" has an empty last name, so its parent "/a/b" is taken and "b" is the name kept.
  Path named = path.has_filename() ? path : path.parent_path();
  const Path name = named.filename();
  if (name.empty() || name == "." || name == ".." || !named.has_relative_path()) return resolved(path);
  auto folder = resolved(named.parent_path());
  if (!folder) return std::nullopt;
  // With "/a/link" pointing to "/etc", this gives the resolved "/a" followed by "link", so the
  // patterns are tested against the link's own place.
  return *folder / name;
}

// The names of a path after its root, without the empty one a trailing "/" leaves.
std::vector<std::string> names_of(const Path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) names.push_back(part.string());
  }
  return names;
}

bool tail_matches(std::span<const std::optional<GlobPattern>> tail, std::span<const std::string> names) {
  if (tail.empty()) return names.empty();
  if (!tail.front()) {
    if (tail_matches(tail.subspan(1), names)) return true;
    return !names.empty() && !names.front().starts_with('.') && tail_matches(tail, names.subspan(1));
  }
  if (names.empty()) return false;
  // Looks at the pattern's text, not at what it could match: ".env" is refused by "*", "?env" and
  // "[.]env", and accepted by ".e*".
  if (names.front().starts_with('.') && !tail.front()->text().starts_with('.')) return false;
  return tail.front()->matches(names.front()) && tail_matches(tail.subspan(1), names.subspan(1));
}

// The folder is compared by whole names, so the folder /home/a does not take in /home/ab as a text
// prefix would.
bool pattern_matches(const PathPattern& pattern, std::span<const std::string> names) {
  const auto folder = names_of(pattern.folder);
  if (names.size() < folder.size() || !std::equal(folder.begin(), folder.end(), names.begin())) return false;
  return tail_matches(pattern.tail, names.subspan(folder.size()));
}

// One entry: the pattern, nothing when its folder cannot be found, or why it does not read.
std::expected<std::optional<PathPattern>, std::string> read_entry(const support::Json& entry,
                                                                  const PathResolver& paths) {
  // An entry that is not an object gets end() here, and the test below stops before dereferencing
  // it.
  auto value = entry.is_object() ? entry.find("path") : entry.end();
  if (!entry.is_object() || value == entry.end() || !value->is_string()) {
    return std::unexpected("a path scope entry is not an object with a text \"path\": " + support::dump_compact(entry));
  }
  const std::string& text = value->get_ref<const std::string&>();
  auto refuse = [&text](std::string_view why) {
    return std::unexpected("the path scope entry " + text + " " + std::string(why));
  };
  if (!text.starts_with('$')) return refuse("does not start with a base-directory variable");
  const std::size_t slash = text.find('/');
  // The count leaves out the "$": in "$HOME/x" the slash is at 5, so 4 characters are taken from
  // position 1. Without a slash the variable is the whole rest.
  const std::string_view variable = std::string_view(text).substr(1, slash == std::string::npos ? slash : slash - 1);
  if (variable.empty() || !std::ranges::all_of(variable, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return refuse("does not start with a base-directory variable");
  }
  PathPattern pattern;
  if (slash != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(slash + 1);
    while (!rest.empty()) {
      const std::size_t end = rest.find('/');
      std::string_view segment = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Doubled and trailing slashes are ignored, so "$HOME//a/" reads as "$HOME/a" and "$HOME/"
      // as the folder alone.
      if (segment.empty()) continue;
      if (segment == "." || segment == "..") return refuse("holds a \".\" or \"..\" name");
      if (segment == "**") {
        // Only a whole segment "**" crosses folders; in "a**" the stars go to the glob compiler,
        // which folds them into one.
        pattern.tail.emplace_back();
        continue;
      }
      auto glob = GlobPattern::compile(segment);
      if (!glob) return refuse("does not compile: " + glob.error());
      pattern.tail.emplace_back(std::move(*glob));
    }
  }
  // Looked up after the tail has been read, so a malformed entry is an error even when its folder
  // cannot be found. The empty optional is no error here: the caller decides what it means.
  auto folder = base_directory(paths, variable);
  if (!folder) return std::optional<PathPattern>();
  auto canonical = resolved(*folder);
  if (!canonical) return std::optional<PathPattern>();
  pattern.folder = std::move(*canonical);
  return std::optional<PathPattern>(std::move(pattern));
}

}  // namespace

// Starts out as a failure, so an unknown variable and a folder that cannot be found both end as
// nothing.
std::optional<std::filesystem::path> base_directory(const PathResolver& paths, std::string_view variable) {
  std::expected<Path, std::string> folder = std::unexpected(std::string(kUnknownPath));
  if (variable == "APPCONFIG") folder = paths.app_config_dir();
  if (variable == "APPDATA") folder = paths.app_data_dir();
  if (variable == "APPLOCALDATA") folder = paths.app_local_data_dir();
  if (variable == "APPCACHE") folder = paths.app_cache_dir();
  if (variable == "APPLOG") folder = paths.app_log_dir();
  if (variable == "DOWNLOAD") folder = paths.download_dir();
  if (variable == "DOCUMENT") folder = paths.document_dir();
  if (variable == "HOME") folder = paths.home_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

// The first malformed entry, allowed or denied, fails the whole read, and no partial scope is
// returned.
std::expected<PathScope, std::string> read_path_scope(const ScopeEntries& scope, const PathResolver& paths) {
  PathScope out;
  for (const auto& entry : scope.allow) {
    auto pattern = read_entry(entry, paths);
    if (!pattern) return std::unexpected(pattern.error());
    if (*pattern) out.allow.push_back(std::move(**pattern));
  }
  for (const auto& entry : scope.deny) {
    auto pattern = read_entry(entry, paths);
    if (!pattern) return std::unexpected(pattern.error());
    if (!*pattern) {
      return std::unexpected("the folder of the denied path scope entry " + support::dump_compact(entry) +
                             " cannot be found");
    }
    out.deny.push_back(std::move(**pattern));
  }
  return out;
}

std::expected<PathScope, std::string> path_scope_of_call(const PermissionTables& tables,
                                                         std::span<const ResolvedCommand> entries,
                                                         const PathResolver& paths) {
  ScopeReader<PathScope> read = [&paths](const ScopeEntries& scope) { return read_path_scope(scope, paths); };
  auto scopes = tables.read_scopes<PathScope>(kFsScopeKey, entries, read);
  if (!scopes) return std::unexpected(scopes.error());
  PathScope merged;
  auto add = [&merged](const PathScope& scope) {
    merged.allow.insert(merged.allow.end(), scope.allow.begin(), scope.allow.end());
    merged.deny.insert(merged.deny.end(), scope.deny.begin(), scope.deny.end());
  };
  for (const auto& scope : scopes->command) add(*scope);
  if (scopes->global) add(*scopes->global);
  return merged;
}

std::expected<std::filesystem::path, std::string> check_path_scope(const PathScope& scope,
                                                                   const std::filesystem::path& path, LastName last) {
  // The message shows the path as it was given, not what it resolved to.
  auto refuse = [&path] { return std::unexpected("path not allowed on the configured scope: " + path.string()); };
  // A NUL would cut the path short in every system call.
  if (path.native().find('\0') != std::string::npos) return refuse();
  auto real = last == LastName::Follow ? resolved(path) : resolved_but_last(path);
  if (!real) return refuse();
  const auto names = names_of(*real);
  auto matches = [&names](const PathPattern& pattern) { return pattern_matches(pattern, names); };
  // A deny wins over any number of allows, whatever their order, and an empty allow list lets
  // nothing through.
  if (!std::ranges::any_of(scope.allow, matches) || std::ranges::any_of(scope.deny, matches)) return refuse();
  return *real;
}

}  // namespace fw
