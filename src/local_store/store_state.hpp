#pragma once
// The local store's managed state: the database file's path and one mutex
// over the open connection. A command holds the mutex for its whole run.

#include <filesystem>
#include <memory>
#include <mutex>

namespace local_store {

class StoreConnection;

struct LocalStoreState {
  std::filesystem::path path;
  std::mutex mutex;
  std::shared_ptr<StoreConnection> connection;  // empty while the database is not open
};

}  // namespace local_store
