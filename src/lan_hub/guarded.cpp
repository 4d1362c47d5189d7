#include "lan_hub/guarded.hpp"

#include "framework/core/fault.hpp"

namespace lan_hub::lock_order {
namespace {

// One bit for each rank this thread holds.
thread_local std::uint32_t held = 0;

constexpr std::uint32_t bit(LockRank rank) noexcept { return std::uint32_t{1} << static_cast<unsigned>(rank); }

}  // namespace

void enter(LockRank rank) {
  // Any held bit at this rank or above it.
  if ((held & ~(bit(rank) - 1)) != 0) fw::raise_fault("hub locks taken out of their order");
  held |= bit(rank);
}

void leave(LockRank rank) noexcept { held &= ~bit(rank); }

}  // namespace lan_hub::lock_order
