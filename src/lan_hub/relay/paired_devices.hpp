#pragma once
// Who may put a call into the relay: the paired devices and the floor
// authorisation as the page sends them with `lan_hub_set_peers`, and the
// forms the relay keeps of them (clipped, the pass key decoded).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lan_hub/sealing/secret_key.hpp"
#include "support/json_record.hpp"

namespace lan_hub {

class SharedRelay;

inline constexpr std::size_t kMaxPerms = 400;
inline constexpr std::size_t kMaxTagChars = 8;
inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxMembers = 2000;
inline constexpr std::size_t kMaxRevoked = 5000;

// One paired device; kept clipped under its device id.
struct Peer {
  std::string device;
  std::optional<std::int64_t> user;  // the user the device acts for
  std::vector<std::string> perms;
  std::string tag;
  std::string name;
};

// One person of the floor; kept clipped under its user number.
struct Member {
  std::int64_t user = 0;
  std::string name;
  std::vector<std::string> perms;
};

// The floor authorisation as the page sends it.
struct FloorAuth {
  std::string pass_key;  // standard Base64 of 32 bytes
  std::vector<Member> members;
  std::int64_t at = 0;  // a pass must be issued after this stamp
  std::vector<std::string> revoked;
};

constexpr auto json_record(std::type_identity<Peer>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  return support::record_table("Peer", required_field("device", &Peer::device), optional_field("user", &Peer::user),
                               defaulted_field("perms", &Peer::perms), defaulted_field("tag", &Peer::tag),
                               defaulted_field("name", &Peer::name));
}

constexpr auto json_record(std::type_identity<Member>) {
  using support::defaulted_field, support::required_field;
  return support::record_table("Member", required_field("user", &Member::user), defaulted_field("name", &Member::name),
                               defaulted_field("perms", &Member::perms));
}

constexpr auto json_record(std::type_identity<FloorAuth>) {
  using support::defaulted_field;
  return support::record_table("FloorAuth", defaulted_field("pass_key", &FloorAuth::pass_key),
                               defaulted_field("members", &FloorAuth::members), defaulted_field("at", &FloorAuth::at),
                               defaulted_field("revoked", &FloorAuth::revoked));
}

// The floor as the relay keeps it.
struct KeptFloor {
  SecretKey pass_key;
  std::map<std::int64_t, Member> members;
  std::set<std::string> revoked;
  std::int64_t at = 0;
};

// The paired devices by device id: invalid ids skipped, the later of two
// entries for one device kept, tag, name and perms clipped.
std::map<std::string, Peer> kept_peers(const std::vector<Peer>& peers);

// Nothing when the pass key is not canonical standard Base64 of exactly 32
// bytes: such a floor is dropped without an error. Otherwise the first 2000
// members (clipped, the later of two entries for one user kept) and the
// first 5000 revoked devices.
std::optional<KeptFloor> kept_floor(const FloorAuth& floor);

// The body of `lan_hub_set_peers` once the hub is reached: replaces the
// paired devices and the floor (none when absent or dropped) at once. Calls
// already queued keep the caller they were queued with; nobody is woken.
void set_hub_peers(SharedRelay& shared_relay, const std::vector<Peer>& peers, const std::optional<FloorAuth>& floor);

}  // namespace lan_hub
