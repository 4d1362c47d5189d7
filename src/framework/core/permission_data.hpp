#pragma once
// The permission tables as constant data, the form the build writes them in
// (tools/generate_config.py), and their assembly into `PermissionTables` at
// start-up. Texts live in one pool; rows name runs of it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/permissions.hpp"

namespace fw::permission_data {

// `count` texts of the pool from `first` on.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct PermissionRow {
  std::string_view identifier;
  Run commands_allowed;
  Run commands_denied;
  bool has_scope_allowed = false;
  Run scope_allowed;  // JSON texts
};

struct SetRow {
  std::string_view identifier;
  Run permissions;
};

// A manifest's permissions and sets are runs of the row tables, in key order.
struct ManifestRow {
  std::string_view key;
  bool has_default_set = false;
  Run default_members;
  Run permissions;
  Run sets;
};

// One entry of the allowed-commands table; every entry of the build is Local.
struct EntryRow {
  std::string_view key;
  Run window_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct CommandScopeRow {
  std::uint64_t id;
  Run allow;  // JSON texts
};

struct GlobalScopeRow {
  std::string_view service;
  Run allow;  // JSON texts
};

struct Tables {
  std::span<const std::string_view> texts;
  std::span<const PermissionRow> permissions;
  std::span<const SetRow> sets;
  std::span<const ManifestRow> manifests;
  std::span<const EntryRow> entries;  // grouped by key, keys ascending
  std::span<const CommandScopeRow> command_scopes;
  std::span<const GlobalScopeRow> global_scopes;
  bool checks_app_commands = true;
};

// Builds the tables. Fails when a window pattern does not compile, a scope
// entry is not JSON, or an entry names a scope that does not exist.
std::expected<std::shared_ptr<PermissionTables>, std::string> build(const Tables& data);

}  // namespace fw::permission_data
