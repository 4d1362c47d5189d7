#pragma once
// The page's key-value stores: each store is one JSON object kept in a file
// of the application data folder, named by the page ("settings.json"). A
// store is read on first use and written after every change through a
// temporary file, a full sync and a rename, so that a power cut leaves the old
// or the new content. A file that is not a JSON object is reported and left
// untouched: its store cannot be used until the file is mended or removed.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace fw {

using StoreResult = std::expected<support::Json, std::string>;
using FolderSource = std::function<std::expected<std::filesystem::path, std::string>()>;

// A store's name is a file name ending in ".json": letters, digits, ".", "_"
// and "-", not starting with "." (it cannot name a folder or another file of
// the data folder), at most 128 characters.
bool valid_store_name(std::string_view name);

class KeyValueStores {
 public:
  explicit KeyValueStores(FolderSource folder) : folder_(std::move(folder)) {}

  // Reads the store's file (when it is not loaded yet); `defaults` is its
  // content while it has no file, and what `reset` goes back to. Answers the name.
  StoreResult load(std::string_view name, std::optional<support::Json> defaults);
  // The name when the store is loaded, else null.
  StoreResult get_store(std::string_view name);

  StoreResult set(std::string_view name, const std::string& key, support::Json value);
  StoreResult get(std::string_view name, const std::string& key);  // null when absent
  StoreResult has(std::string_view name, const std::string& key);
  StoreResult remove(std::string_view name, const std::string& key);  // whether it was there
  StoreResult clear(std::string_view name);
  StoreResult reset(std::string_view name);
  StoreResult keys(std::string_view name);
  StoreResult values(std::string_view name);
  StoreResult entries(std::string_view name);  // [[key, value], ...]
  StoreResult length(std::string_view name);
  // Reads the file again, replacing what is in memory.
  StoreResult reload(std::string_view name);
  // Writes the store's file with what is in memory.
  StoreResult save(std::string_view name);

 private:
  struct Store {
    support::Json values;
    support::Json defaults;
  };

  std::expected<std::filesystem::path, std::string> file_of(std::string_view name) const;
  // Reads the file: its object, or the defaults when there is none.
  std::expected<support::Json, std::string> read(std::string_view name, const support::Json& defaults) const;
  std::expected<void, std::string> write(std::string_view name, const support::Json& values) const;
  // The loaded store, loading it (without defaults) on first use; lock held.
  std::expected<Store*, std::string> open(std::string_view name);
  // Runs `body` on the store under the lock.
  template <class F>
  StoreResult with_store(std::string_view name, F body) {
    std::lock_guard lock(mutex_);
    auto store = open(name);
    if (!store) return std::unexpected(store.error());
    return body(**store);
  }
  // Writes `values` as the store's content and keeps them when the write worked.
  StoreResult replace(Store& store, std::string_view name, support::Json values, support::Json answer);

  FolderSource folder_;
  std::mutex mutex_;
  std::map<std::string, Store, std::less<>> stores_;
};

}  // namespace fw
