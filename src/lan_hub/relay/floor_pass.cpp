/*
 * Decides which user and permissions a relay request acts with. authorise_rpc_caller refuses
 * revoked devices, then tries the body's pass through pass_caller, and otherwise looks the device
 * up among the peers. A pass holds a payload text "p" and its hexadecimal signature "s"; the
 * signature is checked before the payload is decoded, and the claims inside are then matched
 * against the request and the kept floor. Permissions and names come from the relay's own tables,
 * not from the request.
 */
#include "lan_hub/relay/floor_pass.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "lan_hub/board/board.hpp"
#include "lan_hub/json_fields.hpp"
#include "support/base64.hpp"

namespace lan_hub {
namespace {

constexpr std::size_t kMacLength = 32;

std::optional<std::uint8_t> hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

const support::Json* member(const support::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one of the wrong kind both give nothing, so callers need a single test.
std::optional<std::int64_t> i64_member(const support::Json& object, std::string_view key) {
  const support::Json* value = member(object, key);
  return value == nullptr ? std::nullopt : json_i64(*value);
}

// The signature over the text of `p` as sent, compared over all its bytes.
bool signed_with(const KeptFloor& floor, const std::string& payload, const std::vector<std::uint8_t>& signature) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  const auto key = floor.pass_key.bytes();
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac.data(), &length) == nullptr ||
      length != kMacLength) {
    return false;
  }
  // Reads 32 bytes of the signature unchecked, so the caller must have tested its length. The time
  // taken does not depend on where the bytes differ.
  const bool same = CRYPTO_memcmp(mac.data(), signature.data(), kMacLength) == 0;
  // The computed value is itself a good signature for this payload, so it is not left on the
  // stack.
  OPENSSL_cleanse(mac.data(), mac.size());
  return same;
}

// The caller that a pass proves; nothing when any of its tests fails.
std::optional<RpcCaller> pass_caller(const KeptFloor& floor, const support::Json& pass, std::string_view device,
                                     std::optional<std::int64_t> actor, std::int64_t now) {
  const support::Json* p = member(pass, "p");
  const support::Json* s = member(pass, "s");
  // The kinds are tested first because get_ref throws when the value is not a string.
  if (p == nullptr || s == nullptr || !p->is_string() || !s->is_string()) return std::nullopt;
  const std::string& payload = p->get_ref<const std::string&>();
  const std::string& signature_hex = s->get_ref<const std::string&>();
  if (signature_hex.size() % 2 != 0) return std::nullopt;
  auto signature = hex_to_bytes(signature_hex);
  // The exact signature length is what signed_with relies on. The payload limit applies to the
  // encoded text and bounds the hashing and decoding that follow.
  if (!signature || payload.size() > kMaxPassPayload || signature->size() != kMacLength) return std::nullopt;
  // The signature covers the Base64 text as received, so no decoding or JSON parsing is spent on a
  // payload that was not signed with the pass key.
  if (!signed_with(floor, payload, *signature)) return std::nullopt;

  auto claims_bytes = support::base64url_decode(payload);
  if (!claims_bytes) return std::nullopt;
  auto claims =
      support::parse_json(std::string_view(reinterpret_cast<const char*>(claims_bytes->data()), claims_bytes->size()));
  if (!claims) return std::nullopt;

  // Claims that are valid JSON but not an object fail here, since member gives null for them.
  const auto user = i64_member(*claims, "u");
  if (!user) return std::nullopt;
  const support::Json* version = member(*claims, "v");
  if (version == nullptr || json_i64(*version) != std::optional<std::int64_t>(1)) return std::nullopt;
  const support::Json* claimed_device = member(*claims, "d");
  if (claimed_device == nullptr || !claimed_device->is_string() ||
      claimed_device->get_ref<const std::string&>() != device) {
    return std::nullopt;
  }
  // A request that names no user cannot use a pass, even a correctly signed one.
  if (!actor || *actor != *user) return std::nullopt;
  const auto issued = i64_member(*claims, "i");
  // Strictly later than the floor's stamp, while the expiry below is inclusive. With floor.at 1000
  // and now 5000, "i" 1000 fails and 1001 passes; "x" 4999 fails and 5000 passes.
  if (!issued || *issued <= floor.at) return std::nullopt;
  const auto expires = i64_member(*claims, "x");
  if (!expires || *expires < now) return std::nullopt;
  // A good signature is not enough: the user must still be a member, so dropping a person from the
  // floor ends their passes before they expire.
  auto found = floor.members.find(*user);
  if (found == floor.members.end()) return std::nullopt;

  // The tag is optional; a missing or non-string one becomes empty and does not fail the pass.
  const support::Json* tag = member(*claims, "t");
  return RpcCaller{.user = *user,
                   .device = std::string(device),
                   .perms = found->second.perms,
                   .tag = tag != nullptr && tag->is_string()
                              ? clip_chars(tag->get_ref<const std::string&>(), kMaxTagChars)
                              : std::string(),
                   .name = found->second.name};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hex_to_bytes(std::string_view text) {
  // An even length also guarantees that text[i + 1] exists in the loop. Empty text gives an empty
  // vector, not nothing.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto low = hex_digit(text[i + 1]);
    if (!low) return std::nullopt;
    // A "+" stands for a high digit of zero: "+a" gives 10, as "0a" does. It is accepted only in
    // first place, so "a+" fails.
    if (text[i] == '+') {
      out.push_back(*low);
      continue;
    }
    const auto high = hex_digit(text[i]);
    if (!high) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return out;
}

std::expected<RpcCaller, std::string_view> authorise_rpc_caller(const RpcRelay& relay, const support::Json& body,
                                                                std::string_view device,
                                                                std::optional<std::int64_t> actor, std::int64_t now) {
  if (relay.floor) {
    // Tested ahead of both the pass and the peers, so neither can let a revoked device in. Without
    // a floor there are no revocations and passes are ignored.
    if (relay.floor->revoked.contains(std::string(device))) return std::unexpected(kNotPaired);
    if (const support::Json* pass = member(body, "pass")) {
      if (auto caller = pass_caller(*relay.floor, *pass, device, actor, now)) return std::move(*caller);
    }
  }
  auto found = relay.peers.find(std::string(device));
  if (found == relay.peers.end()) return std::unexpected(kNotPaired);
  const Peer& peer = found->second;
  // A peer kept without a user is refused whatever user the request names, and so is a request
  // that names none.
  if (!peer.user || !actor || *actor != *peer.user) return std::unexpected(kWrongUser);
  return RpcCaller{.user = *peer.user, .device = peer.device, .perms = peer.perms, .tag = peer.tag, .name = peer.name};
}

}  // namespace lan_hub
