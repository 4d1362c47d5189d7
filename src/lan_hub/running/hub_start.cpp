/*
 * Turns the page's arguments into a checked launch record, then brings a hub up or down under the
 * HubState mutex. start_hub reads the key and texts before it locks, so bad input never reaches a
 * running hub; it then compares settings, stops a differing hub and calls launch_hub_server. The
 * accept thread and the RunningHub share ownership of the server and the shared state. stop_hub
 * expects a hub already taken out of HubState, and both start_hub and lan_hub_stop hand it over
 * that way.
 */
#include "lan_hub/running/hub_start.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <utility>

#include "lan_hub/hub_time.hpp"
#include "lan_hub/service/request_pipeline.hpp"
#include "support/base64.hpp"
#include "support/case_mapping.hpp"
#include "support/hex.hpp"
#include "support/unicode.hpp"

namespace lan_hub {
namespace {

// Counts bytes, not characters: 33 letters of two UTF-8 bytes each make 66 and fail.
bool is_one_to_64_bytes(std::string_view text) noexcept { return !text.empty() && text.size() <= 64; }

// The state path is left out, as start_hub fills it in only after this comparison. Shops that
// differ only in case give the same hash and so count as the same settings.
bool same_settings(const RunningHub& running, const HubLaunch& launch) {
  const HubShared& shared = *running.shared;
  return shared.hub_key == launch.hub_key && shared.branch_hash == launch.branch_hash &&
         running.port == launch.port && shared.hub_id == launch.hub_id;
}

}  // namespace

std::expected<SecretKey, std::string> read_hub_key(std::string_view key_b64) {
  auto bytes = support::base64_decode(support::trim_white_space(key_b64));
  if (!bytes) return std::unexpected(std::string("The LAN key is not base64."));
  // Holds a reference to the decoded bytes, so they are cleared on the wrong-length return as well
  // as after the key has been copied out.
  struct Wipe {
    std::vector<std::uint8_t>& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{*bytes};
  // Must come before the fixed-size span below, which requires exactly this many bytes.
  if (bytes->size() != kKeyLength) return std::unexpected(std::string("The LAN key must be 32 bytes."));
  return SecretKey(std::span<const std::uint8_t, kKeyLength>(bytes->data(), kKeyLength));
}

std::string branch_hash(std::string_view shop, std::string_view branch) {
  // Only the shop is lower-cased: " Cafe " and "cafe" hash alike, while branches "A" and "a" stay
  // different.
  const std::string text = "morva-hub|" + support::to_lower_unicode(support::trim_white_space(shop)) + "|" +
                           std::string(support::trim_white_space(branch));
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return support::hex_encode(std::span(digest.data(), 8));
}

std::expected<std::shared_ptr<RunningHub>, std::string> launch_hub_server(const HubLaunch& launch,
                                                                          const HubEnvironment& env) {
  HubData board = load_hub_board(launch.state_path, launch.branch_hash, now_unix_ms(*env.clock));

  auto server =
      HubServer::listen(env.listen_address, launch.port, env.limits, BodyReading{&reads_body, kMaxRequestBody});
  if (!server) {
    return std::unexpected("Could not listen on port " + std::to_string(launch.port) + ": " + server.error());
  }

  auto shared = std::make_shared<HubShared>(HubSettings{.hub_id = launch.hub_id,
                                                        .branch_hash = launch.branch_hash,
                                                        .state_path = launch.state_path,
                                                        .hub_key = launch.hub_key,
                                                        .board = std::move(board),
                                                        .on_changed = env.on_changed,
                                                        .on_rpc = env.on_rpc,
                                                        .clock = env.clock});

  // The lambda copies both handles, so the server and the shared state live as long as the thread
  // runs, and the local ones can still be moved into the RunningHub below.
  auto thread = fw::spawn_thread(fw::ThreadOptions{.name = "lan-hub"},
                                 [shared, server = *server] { hub_accept_loop(shared, *server); });
  if (!thread) return std::unexpected(std::move(thread.error()));

  auto hub = std::make_shared<RunningHub>();
  hub->shared = std::move(shared);
  hub->server = std::move(*server);
  hub->hub_thread = std::move(*thread);
  hub->addresses = env.find_addresses();
  // Comes after the listener and its thread are up, so a device that finds the advertisement meets
  // a listening hub.
  if (!hub->addresses.empty() && env.advertise) {
    // A port of 0 is advertised as the port the system chose.
    hub->advertisement =
        env.advertise(HubAdvertised{launch.hub_id, launch.branch_hash, hub->addresses, hub->server->bound_port()});
  }
  // The requested port, not the bound one: a second start that also asks for 0 then matches in
  // same_settings.
  hub->port = launch.port;
  hub->started_at = now_unix_ms(*env.clock);
  return hub;
}

std::expected<HubStatus, std::string> start_hub(HubState& state, const HubStartArgs& args,
                                                const HubEnvironment& env) {
  auto key = read_hub_key(args.key_b64);
  if (!key) return std::unexpected(std::move(key.error()));
  // The limits apply to the texts as sent, before any trimming.
  if (!is_one_to_64_bytes(args.shop) || !is_one_to_64_bytes(args.branch)) {
    return std::unexpected(std::string("Shop and branch are required."));
  }
  // A missing or invalid hub id is no error; the default id takes its place.
  HubLaunch launch{.hub_key = *key,
                   .hub_id = args.hub_id && is_valid_hub_id(*args.hub_id) ? *args.hub_id : std::string(kDefaultHubId),
                   .branch_hash = branch_hash(args.shop, args.branch),
                   .port = args.port.value_or(kDefaultHubPort),
                   .state_path = {}};

  // Held to the end, so two starts cannot both find no hub and launch one each.
  std::lock_guard lock(state.mutex);
  if (state.hub) {
    if (same_settings(*state.hub, launch)) return hub_status_snapshot(state.hub.get());
    // The old hub goes first because the new one may need the same port, as when only the key
    // changed. If the folder or the launch then fails, state.hub stays empty.
    stop_hub(std::exchange(state.hub, nullptr));
  }
  auto folder = env.data_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  launch.state_path = *folder / "lan-hub" / "state.json";
  auto hub = launch_hub_server(launch, env);
  if (!hub) return std::unexpected(std::move(hub.error()));
  // Taken before the move below empties the handle, and still under the mutex the snapshot
  // requires.
  HubStatus status = hub_status_snapshot(hub->get());
  state.hub = std::move(*hub);
  return status;
}

void stop_hub(std::shared_ptr<RunningHub> hub) {
  // Halting and unblocking precede the join, since the thread must leave its accept loop before it
  // can be waited for.
  halt_hub(*hub->shared);
  hub->server->unblock();
  // The hub's thread ends once every request thread it started has ended.
  if (hub->hub_thread) {
    hub->hub_thread->join();
    hub->hub_thread.reset();
  }
  // Null when the launch found no address or had no advertiser.
  if (hub->advertisement) {
    hub->advertisement->withdraw();
    hub->advertisement.reset();
  }
  hub.reset();
}

// Joins outside the mutex, so a status call meanwhile reports no hub instead of waiting. A second
// stop finds nothing to do.
void lan_hub_stop(HubState& state) {
  std::shared_ptr<RunningHub> hub;
  {
    std::lock_guard lock(state.mutex);
    hub = std::exchange(state.hub, nullptr);
  }
  if (hub) stop_hub(std::move(hub));
}

std::optional<std::uint16_t> hub_bound_port(HubState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.hub || !state.hub->server) return std::nullopt;
  return state.hub->server->bound_port();
}

}  // namespace lan_hub
