/*
 * Reads the machine id file, trims its text and turns it into a keyed hash laid out as a UUID. A
 * file that cannot be read, or a text that is too short, gives no identifier.
 */
#include "machine_id/machine_id.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/unicode.hpp"

namespace machine_id {
namespace {

// The machine id is one short line; anything longer is not what we expect.
constexpr std::size_t kMaxSourceBytes = 4096;

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  auto bytes = support::read_file_limited(path, kMaxSourceBytes);
  if (!bytes) return std::nullopt;
  std::string text(support::trim_white_space(support::repair_utf8(*bytes)));
  // Measured after trimming, so a file of blanks counts as no identifier.
  if (text.size() < kMinIdentifierBytes) return std::nullopt;
  return text;
}

}  // namespace

std::string app_specific_uuid(std::string_view machine_id) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  HMAC(EVP_sha256(), kMachineIdAppKey.data(), static_cast<int>(kMachineIdAppKey.size()),
       reinterpret_cast<const unsigned char*>(machine_id.data()), machine_id.size(), digest.data(), &digest_size);
  // RFC 4122 version 4 and variant bits, so the result is a well-formed UUID.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10: 0xC5 becomes 0x85, so the fourth group
  // starts with 8, 9, a or b.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  // Half of the 32-byte digest: 16 bytes give the 32 digits that the 8-4-4-4-12 split uses up.
  const std::string hex = support::hex_encode(std::span<const std::uint8_t>(digest.data(), 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::optional<std::string> read_platform_uuid(const IdentifierSources& sources) {
  if (auto machine = read_trimmed(sources.machine_id)) return app_specific_uuid(*machine);
  return std::nullopt;
}

MachineIdWork machine_id_work() {
  return [] { return read_platform_uuid(); };
}

}  // namespace machine_id
