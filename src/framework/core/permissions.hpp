#pragma once
// Which window may call which command. The catalogue is the vocabulary the
// configuration is written in (carried, never consulted); `allowed_commands`
// and `denied_commands` decide every call; the scopes bound what the services
// reach. The tables are built once at start-up and only read afterwards.

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/core/resolved_command.hpp"
#include "support/json.hpp"

namespace fw {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<support::Json>> scope_allowed;
  std::optional<std::vector<support::Json>> scope_denied;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of the manifest's permissions or sets, or "<manifest>:default".
  std::vector<std::string> permissions;
  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<support::Json> scope_schema;
  bool operator==(const PermissionManifest&) const = default;
};

// Ordered by the bytes of the manifest keys.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

// The allow and deny entries of a command scope or of a service's global scope.
struct ScopeEntries {
  std::vector<support::Json> allow;
  std::vector<support::Json> deny;
  bool operator==(const ScopeEntries&) const = default;
};
using CommandScope = ScopeEntries;
using GlobalScope = ScopeEntries;

// The parsed forms of a scope that the services made, one per kind of
// reader (and, in the global cache, per service). Guarded by the tables' lock.
class ScopeCache {
 public:
  bool empty() const;

 private:
  friend class PermissionTables;
  struct Form {
    std::type_index kind;
    std::string service;
    std::shared_ptr<const void> value;
  };
  mutable std::vector<Form> forms_;
};

// Command keys in byte order, with an index by hash beside the order: every
// call looks its key up, and one probe costs less than a walk down the tree.
class CommandTable {
 public:
  using Entries = std::vector<ResolvedCommand>;
  using Map = std::map<std::string, Entries, std::less<>>;

  CommandTable() = default;
  CommandTable(const CommandTable& other) : map_(other.map_) { reindex(); }
  CommandTable& operator=(const CommandTable& other) {
    map_ = other.map_;
    reindex();
    return *this;
  }
  // Moving keeps the map's nodes, which the index points into.
  CommandTable(CommandTable&&) noexcept = default;
  CommandTable& operator=(CommandTable&&) noexcept = default;

  // The entries of `key`, added empty when the key is new.
  Entries& operator[](std::string_view key);
  // Nothing when the table lacks the key.
  const Entries* find(std::string_view key) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.entries == nullptr) return nullptr;
      if (slot.key == key) return slot.entries;
    }
  }
  const Entries& at(std::string_view key) const;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  Map::const_iterator begin() const noexcept { return map_.begin(); }
  Map::const_iterator end() const noexcept { return map_.end(); }

  bool operator==(const CommandTable& other) const { return map_ == other.map_; }

 private:
  // Open addressing over a power-of-two number of slots, at most half full.
  struct Slot {
    std::string_view key;
    Entries* entries = nullptr;
  };
  // Eight bytes at a time, then the rest: keys are short.
  static std::size_t hash(std::string_view key) noexcept {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;
    std::uint64_t h = key.size() * kMix;
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, key.data() + i, 8);
      h = (h ^ word) * kMix;
      h ^= h >> 29;
    }
    std::uint64_t rest = 0;
    for (std::size_t shift = 0; i < key.size(); ++i, shift += 8) {
      rest |= std::uint64_t{static_cast<unsigned char>(key[i])} << shift;
    }
    h = (h ^ rest) * kMix;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  void reindex();

  Map map_;
  std::vector<Slot> slots_;
};

template <class T>
using ScopeReader = std::function<std::expected<T, std::string>(const ScopeEntries&)>;

// A call's scopes for one service, parsed: those named by its admitting
// entries, in entry order, and the service's global scope when it has one.
template <class T>
struct ParsedScopes {
  std::vector<std::shared_ptr<const T>> command;
  std::shared_ptr<const T> global;
};

class PermissionTables {
 public:
  PermissionCatalogue catalogue;
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, GlobalScope, std::less<>> global_scopes;
  std::map<std::uint64_t, ScopeCache> command_scope_caches;
  ScopeCache global_scope_cache;
  bool checks_app_commands = true;

  // The scopes of an admitted call for the service `service`, each parsed by
  // `read` once and served from its cache afterwards. Fails with the
  // reader's error.
  template <class T>
  std::expected<ParsedScopes<T>, std::string> read_scopes(std::string_view service,
                                                          std::span<const ResolvedCommand> entries,
                                                          const ScopeReader<T>& read) const {
    std::lock_guard lock(mutex_);
    ParsedScopes<T> out;
    for (const auto& entry : entries) {
      if (!entry.scope_id) continue;
      auto scope = command_scopes.find(*entry.scope_id);
      auto cache = command_scope_caches.find(*entry.scope_id);
      if (scope == command_scopes.end() || cache == command_scope_caches.end()) {
        return std::unexpected("the scope " + std::to_string(*entry.scope_id) + " does not exist");
      }
      auto parsed = cached<T>(cache->second, {}, scope->second, read);
      if (!parsed) return std::unexpected(parsed.error());
      out.command.push_back(std::move(*parsed));
    }
    if (auto global = global_scopes.find(service); global != global_scopes.end()) {
      auto parsed = cached<T>(global_scope_cache, service, global->second, read);
      if (!parsed) return std::unexpected(parsed.error());
      out.global = std::move(*parsed);
    }
    return out;
  }

 private:
  template <class T>
  static std::expected<std::shared_ptr<const T>, std::string> cached(const ScopeCache& cache, std::string_view service,
                                                                     const ScopeEntries& scope,
                                                                     const ScopeReader<T>& read) {
    for (const auto& form : cache.forms_) {
      if (form.kind == typeid(T) && form.service == service) return std::static_pointer_cast<const T>(form.value);
    }
    auto parsed = read(scope);
    if (!parsed) return std::unexpected(parsed.error());
    auto value = std::make_shared<const T>(std::move(*parsed));
    cache.forms_.push_back(ScopeCache::Form{typeid(T), std::string(service), value});
    return value;
  }

  friend std::optional<std::vector<ResolvedCommand>> check_command_access(const PermissionTables&, std::string_view,
                                                                          std::string_view, std::string_view,
                                                                          const CallOrigin&);

  mutable std::mutex mutex_;
};

// The entries that admit a call of `key` from the page of window `window`
// (web view `webview`) with origin `origin`: copies, in stored order; nothing
// when the tables refuse the call. Holds the tables' lock only for the lookup.
std::optional<std::vector<ResolvedCommand>> check_command_access(const PermissionTables& tables, std::string_view key,
                                                                 std::string_view window, std::string_view webview,
                                                                 const CallOrigin& origin);

// The check in front of every call. Success: the call goes on, with the
// entries that admitted it, or with none when it went untested (an
// application command while `checks_app_commands` is clear). Failure: the
// text the call is answered with.
std::expected<std::optional<std::vector<ResolvedCommand>>, std::string> admit_call(const PermissionTables& tables,
                                                                                   std::string_view key,
                                                                                   std::string_view window,
                                                                                   std::string_view webview,
                                                                                   const CallOrigin& origin);

}  // namespace fw
