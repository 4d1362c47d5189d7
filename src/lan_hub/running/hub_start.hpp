#pragma once
// Starting and stopping the kitchen hub: the checks of the page's settings,
// the branch hash, keeping an identical running hub or replacing another,
// and the order in which a hub comes up (board, listener, shared state,
// thread, advertisement) and goes down.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_hub/presence/hub_advertiser.hpp"
#include "lan_hub/presence/private_addresses.hpp"
#include "lan_hub/running/hub_state.hpp"
#include "lan_hub/running/hub_status.hpp"
#include "lan_hub/server/hub_server.hpp"

namespace lan_hub {

inline constexpr std::uint16_t kDefaultHubPort = 47321;
inline constexpr std::string_view kDefaultHubId = "hub";

// The arguments of `lan_hub_start` as the page sent them.
struct HubStartArgs {
  std::string key_b64;
  std::string shop;
  std::string branch;
  std::optional<std::string> hub_id;
  std::optional<std::uint16_t> port;
};

// What a start takes from the program around the hub.
struct HubEnvironment {
  // The application data folder, or the framework's error text.
  std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
  // Copied into every hub launched; each copy holds its own handle of
  // whatever the callbacks tell (the page).
  ChangedCallback on_changed;
  RpcCallback on_rpc;
  // Multicast DNS; none: the hub runs unadvertised.
  HubAdvertiser advertise;
  std::function<std::vector<std::string>()> find_addresses = private_ipv4_addresses;
  // All IPv4 addresses; tests listen on loopback only.
  std::string listen_address = "0.0.0.0";
  HubServerLimits limits;
  const support::Clock* clock = &support::system_clock();
};

// The trimmed text as canonical standard Base64 of exactly 32 bytes, or the
// page's sentence for what is wrong.
std::expected<SecretKey, std::string> read_hub_key(std::string_view key_b64);

// 16 lower-case hex characters: the first 8 bytes of the SHA-256 of
// "morva-hub|" + trimmed and fully lower-cased shop + "|" + trimmed branch.
std::string branch_hash(std::string_view shop, std::string_view branch);

// The settings of one launch, already checked.
struct HubLaunch {
  SecretKey hub_key;
  std::string hub_id;
  std::string branch_hash;
  std::uint16_t port = kDefaultHubPort;
  std::filesystem::path state_path;
};

// Loads the board, listens, starts "lan-hub" and advertises the hub; the
// error is the page's sentence. Writes nothing to the board file.
std::expected<std::shared_ptr<RunningHub>, std::string> launch_hub_server(const HubLaunch& launch,
                                                                          const HubEnvironment& env);

// The body of `lan_hub_start`: a refused start leaves a running hub alone;
// an identical one keeps running; another one is stopped first.
std::expected<HubStatus, std::string> start_hub(HubState& state, const HubStartArgs& args,
                                                const HubEnvironment& env);

// Stops a hub already taken out of HubState: waiting long polls answer at
// once, replies wait for no slow client, the hub's thread and every request
// thread are joined, the advertisement is withdrawn; no connection is read
// any more.
void stop_hub(std::shared_ptr<RunningHub> hub);

// The body of `lan_hub_stop`: stops the running hub, if any.
void lan_hub_stop(HubState& state);

// The port the running hub actually listens on (it differs from the status's
// port when the page asked for 0); for tests and benchmarks.
std::optional<std::uint16_t> hub_bound_port(HubState& state);

}  // namespace lan_hub
