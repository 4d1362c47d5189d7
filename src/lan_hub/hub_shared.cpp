/*
 * Sets up the state a hub's threads share from its settings, and provides the locked seq read and
 * the hub id check.
 */
#include "lan_hub/hub_shared.hpp"

#include "lan_hub/hub_time.hpp"

namespace lan_hub {

// Members are built in declaration order, so hub_key must stay declared above device_keys, which
// is made from it. settings.clock must not be null.
HubShared::HubShared(HubSettings settings)
    : hub_id(std::move(settings.hub_id)),
      branch_hash(std::move(settings.branch_hash)),
      state_path(std::move(settings.state_path)),
      hub_key(settings.hub_key),
      clock(*settings.clock),
      device_keys(hub_key),
      board(std::move(settings.board)),
      on_changed(std::move(settings.on_changed)),
      on_rpc(std::move(settings.on_rpc)) {}

std::int64_t HubShared::now_ms() const { return now_unix_ms(clock); }

std::uint64_t board_seq(HubShared& shared) {
  // The mutex is not recursive, so a caller must not already hold it.
  std::lock_guard lock(shared.board_mutex);
  return shared.board.seq;
}

bool is_valid_hub_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace lan_hub
