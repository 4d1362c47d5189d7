#pragma once
// The relay's side of a hub without a server: paired devices, a floor with
// its pass key, and passes signed the way the page's floor signs them.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <string>

#include "hub_fixture.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "support/base64.hpp"
#include "support/hex.hpp"

namespace hub_test {

inline std::array<std::uint8_t, 32> pass_key_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x11 * (i % 7) + i);
  return bytes;
}

inline std::string pass_key_b64() { return support::base64_encode(std::span<const std::uint8_t>(pass_key_bytes())); }

inline std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view text) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &length);
  return mac;
}

// {"p": the claims' text in URL-safe Base64 without padding, "s": its MAC in
// lower-case hex}.
inline lan_hub::Json signed_payload(std::string_view payload) {
  const auto mac = hmac_sha256(pass_key_bytes(), payload);
  return lan_hub::Json{{"p", payload}, {"s", support::hex_encode(mac)}};
}

inline std::string pass_payload(const lan_hub::Json& claims) {
  return support::base64url_encode(support::dump_compact(claims));
}

inline lan_hub::Json signed_pass(const lan_hub::Json& claims) { return signed_payload(pass_payload(claims)); }

// Good claims for `device` acting for `user`, issued after the floor's cut-off
// and valid for a minute after `now`.
inline lan_hub::Json pass_claims(std::int64_t user, std::string_view device, std::int64_t now) {
  return lan_hub::Json{{"u", user}, {"v", 1}, {"d", device}, {"i", 100}, {"x", now + 60'000}, {"t", "W1"}};
}

// The floor the page would set: members 9 ("Ana") and -5 ("Neg"), device
// "stolen" revoked, cut-off at 50.
inline lan_hub::FloorAuth test_floor() {
  lan_hub::FloorAuth floor;
  floor.pass_key = pass_key_b64();
  floor.members = {{9, "Ana", {"sale", "void"}}, {-5, "Neg", {}}};
  floor.at = 50;
  floor.revoked = {"stolen"};
  return floor;
}

// Paired devices: "tab-1" for user 7, "tab-2" for user 8, "kds-1" for nobody.
inline std::vector<lan_hub::Peer> test_peers() {
  return {{"tab-1", 7, {"sale"}, "T1", "Tab one"}, {"tab-2", 8, {}, "T2", "Tab two"}, {"kds-1", {}, {}, "", "KDS"}};
}

// A call body from `actor`.
inline lan_hub::Json rpc_body(std::string_view id, std::int64_t actor, lan_hub::Json args = lan_hub::Json::array()) {
  return lan_hub::Json{{"id", id}, {"fn", "price_check"}, {"args", std::move(args)}, {"actor", actor}};
}

class RelayFixture : public HubFixture {
 protected:
  RelayFixture() { lan_hub::set_hub_peers(shared_->relay, test_peers(), test_floor()); }

  lan_hub::Json rpc(const lan_hub::Json& body, std::string_view device) {
    return lan_hub::handle_rpc(shared_->relay, body, device);
  }

  template <class F>
  auto with_relay(F f) {
    return f(*shared_->relay.lock());
  }

  std::size_t queued() {
    return with_relay([](const lan_hub::RpcRelay& relay) { return relay.queue.size(); });
  }
};

}  // namespace hub_test
