// A running hub for an independent client: starts the hub with the key given
// as the first argument and its board in the folder given as the second,
// listening on a free loopback port, prints {"port": N}, then reads one JSON
// command per line and answers each with one line:
//   {"cmd": "publish", "event": {...}}            -> the reply of lan_hub_publish
//   {"cmd": "status"}                             -> the hub's status record
//   {"cmd": "set_peers", "peers": [...], "floor"} -> null, as lan_hub_set_peers
//   {"cmd": "take"}                               -> the calls, as lan_hub_rpc_take
//   {"cmd": "reply", "id": "...", "result": ...}  -> null, as lan_hub_rpc_reply
//   {"cmd": "touch"}                              -> the new floor revision
//   {"cmd": "events"}                             -> {"rpc": "lan-hub:rpc" events so far}
//   {"cmd": "shift", "ms": N}                     -> null; the hub's clocks run N ms ahead
// A refused command answers {"error": text}. End of input stops the hub.

#include <atomic>
#include <iostream>
#include <string>

#include "lan_hub/board/till_events.hpp"
#include "lan_hub/relay/floor_revision.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/relay/rpc_relay.hpp"
#include "lan_hub/running/hub_start.hpp"

namespace {

using support::Json;

// The real clocks, moved ahead on request so that the client can pass the
// relay's long time limits without waiting for them.
class ShiftedClock final : public support::Clock {
 public:
  std::int64_t unix_ms() const override { return support::system_clock().unix_ms() + offset_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return support::system_clock().steady_now() + std::chrono::milliseconds(offset_ms_.load());
  }
  void shift(std::int64_t ms) { offset_ms_ += ms; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

std::string error_line(const std::string& error) { return support::dump_compact(Json{{"error", error}}); }

// One command on the running hub: the line to print.
std::string run(lan_hub::HubShared& shared, ShiftedClock& clock, const std::atomic<int>& rpc_events,
                const Json& command) {
  const std::string name = command.value("cmd", "");
  if (name == "set_peers") {
    auto peers = support::read_json<std::vector<lan_hub::Peer>>(command.value("peers", Json()));
    auto floor = support::read_json<std::optional<lan_hub::FloorAuth>>(command.value("floor", Json()));
    if (!peers || !floor) return error_line("bad peers or floor");
    lan_hub::set_hub_peers(shared.relay, *peers, *floor);
    return "null";
  }
  if (name == "take") return support::json_text(lan_hub::take_rpc_calls(shared.relay));
  if (name == "reply") {
    auto result = lan_hub::rpc_result_object(command.value("result", Json()));
    if (!result) return error_line(result.error());
    lan_hub::reply_rpc_call(shared.relay, command.value("id", ""), std::move(*result));
    return "null";
  }
  if (name == "touch") return std::to_string(lan_hub::touch_floor(shared.relay));
  if (name == "events") return support::dump_compact(Json{{"rpc", rpc_events.load()}});
  if (name == "shift") {
    {
      const auto relay = shared.relay.lock();
      clock.shift(command.value("ms", std::int64_t{0}));
    }
    shared.relay.notify_all();
    return "null";
  }
  if (name == "publish") {
    auto event = lan_hub::read_till_event(command.value("event", Json()));
    if (!event) return error_line("bad event");
    auto reply = lan_hub::publish_till_event(shared.board, *event);
    return reply ? support::dump_compact(*reply) : error_line(reply.error());
  }
  return error_line("unknown command");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static ShiftedClock clock;
  static std::atomic<int> rpc_events{0};
  lan_hub::HubState state;
  lan_hub::HubEnvironment env;
  const std::filesystem::path folder = argv[2];
  env.data_folder = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; };
  env.listen_address = "127.0.0.1";
  env.find_addresses = [] { return std::vector<std::string>{}; };
  env.on_rpc = [] { ++rpc_events; };
  env.clock = &clock;
  auto started = lan_hub::start_hub(state, lan_hub::HubStartArgs{argv[1], "Corner Cafe", "Main", "kitchen-1", 0}, env);
  if (!started) {
    std::cerr << started.error() << std::endl;
    return 1;
  }
  std::cout << support::dump_compact(Json{{"port", *lan_hub::hub_bound_port(state)}}) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = support::parse_json(line);
    if (!command || !command->is_object()) return 2;
    if (command->value("cmd", "") == "status") {
      std::cout << lan_hub::write_hub_status(lan_hub::lan_hub_status(state)) << std::endl;
      continue;
    }
    auto shared = lan_hub::reach_running_hub(state);
    if (!shared) return 1;
    std::cout << run(**shared, clock, rpc_events, *command) << std::endl;
  }
  lan_hub::lan_hub_stop(state);
  return 0;
}
