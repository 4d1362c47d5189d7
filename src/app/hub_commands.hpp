#pragma once
// Kitchen hub commands that the dispatcher starts.

#include "framework/core/call.hpp"

namespace app {

// Inline: the machine's private IPv4 addresses; never fails.
void lan_private_addresses_command(fw::NativeCall& call);

}  // namespace app
