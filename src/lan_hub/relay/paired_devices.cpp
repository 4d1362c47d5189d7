/*
 * Converts the page's device list and floor authorisation into the bounded forms the relay keeps,
 * then installs both together. kept_peers and kept_floor touch no shared state, so set_hub_peers
 * runs them before taking the lock and holds it only for the two moves.
 */
#include "lan_hub/relay/paired_devices.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <span>

#include "lan_hub/board/board.hpp"
#include "lan_hub/protocol.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "support/base64.hpp"

namespace lan_hub {
namespace {

std::vector<std::string> first_perms(const std::vector<std::string>& perms) {
  // The minimum keeps the end iterator inside a list shorter than the limit.
  return {perms.begin(), perms.begin() + static_cast<std::ptrdiff_t>(std::min(perms.size(), kMaxPerms))};
}

}  // namespace

std::map<std::string, Peer> kept_peers(const std::vector<Peer>& peers) {
  std::map<std::string, Peer> out;
  for (const Peer& peer : peers) {
    if (!is_valid_hub_id(peer.device)) continue;
    // Overwriting is what lets the later entry win; a plain insert would keep the earlier one.
    out.insert_or_assign(peer.device, Peer{peer.device, peer.user, first_perms(peer.perms),
                                           clip_chars(peer.tag, kMaxTagChars), clip_chars(peer.name, kMaxNameChars)});
  }
  return out;
}

std::optional<KeptFloor> kept_floor(const FloorAuth& floor) {
  auto key = support::base64_decode(floor.pass_key);
  if (!key) return std::nullopt;
  // Clears the decoded key on each return below, the wrong-length one included. It is declared
  // after `key` and so destroyed before it, while the bytes still exist.
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{*key};
  // Must precede the fixed-size span below, which requires exactly this many bytes.
  if (key->size() != kKeyLength) return std::nullopt;

  KeptFloor out{.pass_key = SecretKey(std::span<const std::uint8_t, kKeyLength>(key->data(), kKeyLength)),
                .members = {},
                .revoked = {},
                .at = floor.at};
  // The limit counts entries read, not distinct users: 2000 entries for one user leave a single
  // member, and entry 2001 is not looked at.
  const std::size_t members = std::min(floor.members.size(), kMaxMembers);
  for (std::size_t i = 0; i < members; ++i) {
    const Member& member = floor.members[i];
    out.members.insert_or_assign(
        member.user, Member{member.user, clip_chars(member.name, kMaxNameChars), first_perms(member.perms)});
  }
  const std::size_t revoked = std::min(floor.revoked.size(), kMaxRevoked);
  out.revoked.insert(floor.revoked.begin(), floor.revoked.begin() + static_cast<std::ptrdiff_t>(revoked));
  return out;
}

void set_hub_peers(SharedRelay& shared_relay, const std::vector<Peer>& peers, const std::optional<FloorAuth>& floor) {
  // A floor that is dropped becomes an empty optional, which clears the previous floor instead of
  // leaving it in force.
  std::optional<KeptFloor> new_floor = floor ? kept_floor(*floor) : std::nullopt;
  std::map<std::string, Peer> new_peers = kept_peers(peers);
  // One holding of the lock: a request sees the old floor and peers or the new ones.
  auto relay = shared_relay.lock();
  relay->floor = std::move(new_floor);
  relay->peers = std::move(new_peers);
}

}  // namespace lan_hub
