/*
 * Turns the constant row tables into a live `PermissionTables`, stopping at the first error and
 * handing its text back. `build` assembles the catalogue, then the command entries with their
 * compiled window patterns, then the scopes, and last checks that entries and scopes fit together.
 * The tables are returned only when every step succeeded, so a caller never sees them half filled.
 */
#include "framework/core/permission_data.hpp"

namespace fw::permission_data {
namespace {

// The run must lie inside the pool, since `subspan` takes that as a precondition: {3, 2} gives
// texts 3 and 4 and needs a pool of at least five.
std::span<const std::string_view> texts_of(const Tables& data, Run run) {
  return data.texts.subspan(run.first, run.count);
}

std::vector<std::string> strings_of(const Tables& data, Run run) {
  auto texts = texts_of(data, run);
  return {texts.begin(), texts.end()};
}

// One text that does not parse fails the whole run; an empty run gives an empty list.
std::expected<std::vector<support::Json>, std::string> json_of(const Tables& data, Run run) {
  std::vector<support::Json> values;
  for (std::string_view text : texts_of(data, run)) {
    auto value = support::parse_json(text);
    if (!value) return std::unexpected("a scope entry is not JSON: " + std::string(text));
    values.push_back(std::move(*value));
  }
  return values;
}

std::expected<PermissionCatalogue, std::string> build_catalogue(const Tables& data) {
  PermissionCatalogue catalogue;
  for (const ManifestRow& row : data.manifests) {
    PermissionManifest manifest;
    for (const PermissionRow& p : data.permissions.subspan(row.permissions.first, row.permissions.count)) {
      Permission permission;
      permission.identifier = std::string(p.identifier);
      permission.commands_allowed = strings_of(data, p.commands_allowed);
      permission.commands_denied = strings_of(data, p.commands_denied);
      // The flag keeps a permission without a scope (no value) apart from one whose scope is an
      // empty list.
      if (p.has_scope_allowed) {
        auto scope = json_of(data, p.scope_allowed);
        if (!scope) return std::unexpected(scope.error());
        permission.scope_allowed = std::move(*scope);
      }
      // The key is copied before the permission is moved from, because a pair builds its first
      // member first. For a repeated identifier the earlier row stays.
      manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
    for (const SetRow& s : data.sets.subspan(row.sets.first, row.sets.count)) {
      PermissionSet set{std::string(s.identifier), "", strings_of(data, s.permissions)};
      manifest.permission_sets.emplace(set.identifier, std::move(set));
    }
    if (row.has_default_set) manifest.default_set = PermissionSet{"default", "", strings_of(data, row.default_members)};
    catalogue.emplace(std::string(row.key), std::move(manifest));
  }
  return catalogue;
}

}  // namespace

std::expected<std::shared_ptr<PermissionTables>, std::string> build(const Tables& data) {
  auto tables = std::make_shared<PermissionTables>();
  auto catalogue = build_catalogue(data);
  if (!catalogue) return std::unexpected(catalogue.error());
  tables->catalogue = std::move(*catalogue);

  for (const EntryRow& row : data.entries) {
    std::vector<GlobPattern> windows;
    for (std::string_view text : texts_of(data, row.window_patterns)) {
      auto pattern = GlobPattern::compile(text);
      if (!pattern) {
        return std::unexpected("the window pattern " + std::string(text) + " of " + std::string(row.key) +
                               " does not compile: " + pattern.error());
      }
      windows.push_back(std::move(*pattern));
    }
    ResolvedCommand entry{LocalOrigin{}, GlobPatterns(std::move(windows)), {}, row.scope_id};
    // Rows that share a key append to one list, in row order, and `check_command_access` keeps
    // that order in its result.
    tables->allowed_commands[row.key].push_back(std::move(entry));
  }

  for (const CommandScopeRow& row : data.command_scopes) {
    auto allow = json_of(data, row.allow);
    if (!allow) return std::unexpected(allow.error());
    tables->command_scopes.emplace(row.id, CommandScope{std::move(*allow), {}});
  }
  for (const GlobalScopeRow& row : data.global_scopes) {
    auto allow = json_of(data, row.allow);
    if (!allow) return std::unexpected(allow.error());
    tables->global_scopes.emplace(std::string(row.service), GlobalScope{std::move(*allow), {}});
  }
  // `read_scopes` works on const tables and cannot add a cache, and it reports a scope without one
  // as missing, so each scope gets its empty cache here.
  for (const auto& [id, scope] : tables->command_scopes) tables->command_scope_caches.try_emplace(id);

  // Runs once all command scopes are in. A wrong id thus stops the start-up instead of failing
  // later, when a call reads its scopes.
  for (const auto& [key, entries] : tables->allowed_commands) {
    for (const auto& entry : entries) {
      if (entry.scope_id && !tables->command_scopes.contains(*entry.scope_id)) {
        return std::unexpected(key + " names the scope " + std::to_string(*entry.scope_id) + ", which does not exist");
      }
    }
  }
  tables->checks_app_commands = data.checks_app_commands;
  return tables;
}

}  // namespace fw::permission_data
