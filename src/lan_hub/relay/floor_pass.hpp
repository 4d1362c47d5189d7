#pragma once
// Deciding who is calling the relay: a revoked device is refused, a device
// with a good pass acts for the pass's user, every other device must be a
// paired device acting for its own user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "lan_hub/relay/rpc_relay.hpp"

namespace lan_hub {

inline constexpr std::size_t kMaxPassPayload = 1024;
inline constexpr std::string_view kNotPaired = "not_paired";
inline constexpr std::string_view kWrongUser = "wrong_user";

// Pairs of hexadecimal digits (either case), or "+" and one digit for a byte
// below 16; nothing for any other text, an odd length among them.
std::optional<std::vector<std::uint8_t>> hex_to_bytes(std::string_view text);

// The caller of a "/v1/rpc" request with its body, its device id, the user it
// says it acts for and the hub's clock; or "not_paired" or "wrong_user". A
// failing pass is never told: the request falls back to the paired devices.
// The caller holds the relay lock.
std::expected<RpcCaller, std::string_view> authorise_rpc_caller(const RpcRelay& relay, const support::Json& body,
                                                                std::string_view device,
                                                                std::optional<std::int64_t> actor, std::int64_t now);

}  // namespace lan_hub
