#pragma once
// The sealed message that every POST to the hub and every answer travels in:
// device id, sender's clock, nonce and AES-256-GCM ciphertext with its tag.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lan_hub/protocol.hpp"
#include "lan_hub/sealing/secret_key.hpp"
#include "support/json.hpp"

namespace lan_hub {

struct Envelope {
  std::string d;  // device id
  std::int64_t ts = 0;
  std::string n;  // nonce, standard Base64
  std::string c;  // ciphertext and tag, standard Base64
};

using Nonce = std::array<std::uint8_t, kNonceLength>;

// An object with "d", "ts", "n", "c" in any order (other keys skipped, none
// twice) or an array of exactly those four; nothing after it but white space.
std::optional<Envelope> read_envelope(std::string_view body);

// Keys in byte order: "c", "d", "n", "ts".
support::Json write_envelope(const Envelope& envelope);

// The compact JSON text of write_envelope, written straight from the fields
// (an answer's body, without building a value first).
std::string envelope_text(const Envelope& envelope);

// Exactly 12 bytes of canonical standard Base64, else nothing.
std::optional<Nonce> decode_nonce(std::string_view text);

// HKDF-SHA256 of `key` with the protocol's salt and `info`, 32 bytes out.
SecretKey derive_device_key(std::span<const std::uint8_t, kKeyLength> key, std::string_view info);

// "/v1/board", whose requests are sealed with the board key's derivation.
bool is_board_path(std::string_view path) noexcept;

// The key that opens requests to `path` from `device`: for "/v1/board" the
// board key's derivation for the device, for every other path the device key.
// A running hub takes its keys from its `DeviceKeys`, which derives each once.
SecretKey request_key(const SecretKey& hub_key, std::string_view path, std::string_view device);

// "<prefix>|<label>|<path>|<device>|<ts>".
std::string aad_text(std::string_view label, std::string_view path, std::string_view device, std::int64_t ts);

// The plaintext of a request sealed for `path` with `key`; nothing when the
// nonce, the Base64 or the tag is wrong.
std::optional<std::string> open_envelope(const SecretKey& key, std::string_view path, const Envelope& envelope);

// Seals an answer for `device` under a fresh random nonce.
Envelope seal_envelope(const SecretKey& key, std::string_view path, std::string_view device, std::int64_t ts,
                       std::string_view plaintext);

// The device's side of the same exchange: a request sealed with the label
// "req" and an answer opened with the label "res". Clients, tests and
// benchmarks use them; the hub itself never does.
Envelope seal_request(const SecretKey& key, std::string_view path, std::string_view device, std::int64_t ts,
                      std::string_view plaintext);
std::optional<std::string> open_answer(const SecretKey& key, std::string_view path, const Envelope& envelope);

// |ts - now| <= 120000, computed without overflow for any two values.
bool within_clock_window(std::int64_t ts, std::int64_t now) noexcept;

}  // namespace lan_hub
