#pragma once
// Fixed values of the hub's wire protocol. Every hub and every client of a hub
// uses the same ones; changing any of them cuts off every paired device.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lan_hub {

// The protocol's name: the ping's "app", the first word of the key
// derivation's salt and of the associated data, and the multicast DNS names.
inline constexpr std::string_view kProtocolName = "vureruru";

// HKDF salt of every key derivation (12 bytes).
inline constexpr std::string_view kKdfSalt = "vureruru-kdf";
// HKDF info that turns the hub key into the board key (6 bytes). "#" is never
// part of a device id, so the board key cannot equal any device's key.
inline constexpr std::string_view kBoardLabel = "#board";
// First field of the associated data of every request and answer (12 bytes).
inline constexpr std::string_view kAadPrefix = "vureruru-aad";

// The one path whose requests are sealed with the board key's derivation.
inline constexpr std::string_view kBoardPath = "/v1/board";

// Error codes of the hub's answers, as {"error": code, ...}.
inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kTooLarge = "too_large";
// Answered with the hub's time, so that the device can correct its clock.
inline constexpr std::string_view kClockError = "clock";

inline constexpr std::string_view kRequestLabel = "req";
inline constexpr std::string_view kAnswerLabel = "res";

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;

// Largest distance between an envelope's `ts` and the hub's clock.
inline constexpr std::int64_t kClockWindowMs = 120000;
// How long an accepted (device, nonce) pair is remembered; longer than the
// whole clock window, so a forgotten message is always too old.
inline constexpr std::int64_t kReplayLifeMs = 241000;
inline constexpr std::size_t kReplayCapacity = 50000;

// Hub and device ids: 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
constexpr bool is_valid_hub_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

static_assert(kKdfSalt.size() == 12 && kBoardLabel.size() == 6 && kAadPrefix.size() == 12);
static_assert(kKdfSalt.starts_with(kProtocolName) && kAadPrefix.starts_with(kProtocolName));
static_assert(kReplayLifeMs > 2 * kClockWindowMs);

}  // namespace lan_hub
