#pragma once
// The computer's identifier: derived from the machine id, which every account
// can read, so that a till reports the same identifier whoever runs the
// program (the hardware UUID is readable by root alone on most machines).
// It is stable for this computer but specific to this application, so the
// raw machine id never leaves the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace machine_id {

// Shortest text that counts as an identifier.
inline constexpr std::size_t kMinIdentifierBytes = 8;

// Key of the HMAC that turns the machine id into this application's own
// identifier. Changing it changes every till's identifier.
inline constexpr std::array<std::uint8_t, 16> kMachineIdAppKey = {
    0x26, 0x3c, 0x4b, 0x22, 0x25, 0x24, 0x8b, 0xa5, 0xbd, 0x44, 0xf4, 0x0d, 0x78, 0xbb, 0xac, 0x91};

// Where the identifier comes from; tests point it at a fixture file.
struct IdentifierSources {
  std::filesystem::path machine_id = "/etc/machine-id";
};

// The application-specific identifier of the machine id (trimmed, invalid
// UTF-8 replaced) when that is at least 8 bytes long; else nothing. Blocks
// on a file read, so it runs on the runtime's blocking pool.
std::optional<std::string> read_platform_uuid(const IdentifierSources& sources = {});

// HMAC-SHA256 of `machine_id` keyed with kMachineIdAppKey, its first 16 bytes
// written as a version-4 UUID in lower case.
std::string app_specific_uuid(std::string_view machine_id);

// The work of the `machine_id` command: read_platform_uuid from the usual
// sources, run on the blocking pool.
using MachineIdWork = std::optional<std::string> (*)();
MachineIdWork machine_id_work();

}  // namespace machine_id
