#pragma once
// The local store's managed state: the database file's path and one mutex
// over the open connection. A command holds the mutex for its whole run.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

#include "local_store/connection.hpp"

namespace local_store {

struct LocalStoreState {
  std::filesystem::path path;
  std::mutex mutex;
  std::unique_ptr<StoreConnection> connection;  // empty until an open succeeds; then kept for the run
};

// The database file of the application data folder `data_dir`.
std::filesystem::path store_file_path(const std::filesystem::path& data_dir);

// The store taken by one command: the lock and the open connection.
struct StoreLease {
  std::unique_lock<std::mutex> lock;
  StoreConnection& connection;
};

// Locks the state and opens the database when no connection is kept yet; an
// open failure unlocks and is the command's answer, and the next command
// tries again.
std::expected<StoreLease, StoreError> take_store(LocalStoreState& state);

}  // namespace local_store
