/*
 * Opens the database on the first command that needs it and lends the connection out together with
 * the lock that guards it.
 */
#include "local_store/store_state.hpp"

namespace local_store {

std::filesystem::path store_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "store" / "zivuruvo-records.sqlite3";
}

std::expected<StoreLease, StoreError> take_store(LocalStoreState& state) {
  std::unique_lock lock(state.mutex);
  if (!state.connection) {
    auto opened = open_local_store(state.path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    state.connection = std::move(*opened);
  }
  // The lock moves into the lease, so the mutex stays held until the caller lets go of it.
  return StoreLease{std::move(lock), *state.connection};
}

}  // namespace local_store
