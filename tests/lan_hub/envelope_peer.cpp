// The hub's side of the envelope exchange for an independent client: reads
// one JSON request per line {"key", "path", "envelope"}, opens the envelope
// with the key the hub would choose for that path and device, and answers
// {"opened": false} or {"opened": true, "plain", "answer"}, the answer being
// "echo:" and the plaintext sealed back at the envelope's ts plus one.

#include <iostream>
#include <string>

#include "lan_hub/sealing/envelope.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = support::parse_json(line);
    if (!request || !request->is_object()) return 2;
    auto key_bytes = support::base64_decode(request->at("key").get<std::string>());
    if (!key_bytes || key_bytes->size() != lan_hub::kKeyLength) return 2;
    const lan_hub::SecretKey hub_key(std::span<const std::uint8_t, lan_hub::kKeyLength>(key_bytes->data(), 32));
    const std::string path = request->at("path").get<std::string>();

    support::Json out = support::Json::object();
    out["opened"] = false;
    if (auto envelope = lan_hub::read_envelope(support::dump_compact(request->at("envelope")))) {
      const lan_hub::SecretKey key = lan_hub::request_key(hub_key, path, envelope->d);
      if (auto plain = lan_hub::open_envelope(key, path, *envelope)) {
        out["opened"] = true;
        out["plain"] = *plain;
        out["answer"] =
            lan_hub::write_envelope(lan_hub::seal_envelope(key, path, envelope->d, envelope->ts + 1, "echo:" + *plain));
      }
    }
    std::cout << support::dump_compact(out) << std::endl;
  }
  return 0;
}
