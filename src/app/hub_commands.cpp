#include "app/hub_commands.hpp"

#include "lan_hub/private_addresses.hpp"

namespace app {

void lan_private_addresses_command(fw::NativeCall& call) {
  call.reply.resolve(fw::Json(lan_hub::private_ipv4_addresses()));
}

}  // namespace app
