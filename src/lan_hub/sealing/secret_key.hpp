#pragma once
// A 32-byte key that wipes itself when it goes away, so keys do not linger in
// freed memory.

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <span>

#include "lan_hub/protocol.hpp"

namespace lan_hub {

class SecretKey {
 public:
  SecretKey() noexcept { bytes_.fill(0); }
  explicit SecretKey(std::span<const std::uint8_t, kKeyLength> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretKey(const SecretKey& other) noexcept = default;
  SecretKey& operator=(const SecretKey& other) noexcept = default;
  ~SecretKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

  std::span<const std::uint8_t, kKeyLength> bytes() const noexcept { return bytes_; }
  std::uint8_t* data() noexcept { return bytes_.data(); }

  // Constant time, so a comparison does not tell how many bytes matched.
  friend bool operator==(const SecretKey& a, const SecretKey& b) noexcept {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), kKeyLength) == 0;
  }

 private:
  std::array<std::uint8_t, kKeyLength> bytes_;
};

}  // namespace lan_hub
