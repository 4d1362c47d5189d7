// A running hub for an independent client: starts the hub with the key given
// as the first argument and its board in the folder given as the second,
// listening on a free loopback port, prints {"port": N}, then reads one JSON
// command per line and answers each with one line:
//   {"cmd": "publish", "event": {...}} -> the reply of lan_hub_publish
//   {"cmd": "status"}                  -> the hub's status record
// End of input stops the hub.

#include <iostream>
#include <string>

#include "lan_hub/hub_start.hpp"
#include "lan_hub/till_events.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  lan_hub::HubState state;
  lan_hub::HubEnvironment env;
  const std::filesystem::path folder = argv[2];
  env.data_folder = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder; };
  env.listen_address = "127.0.0.1";
  env.find_addresses = [] { return std::vector<std::string>{}; };
  auto started = lan_hub::start_hub(state, lan_hub::HubStartArgs{argv[1], "Corner Cafe", "Main", "kitchen-1", 0}, env);
  if (!started) {
    std::cerr << started.error() << std::endl;
    return 1;
  }
  std::cout << support::dump_compact(support::Json{{"port", *lan_hub::hub_bound_port(state)}}) << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = support::parse_json(line);
    if (!command || !command->is_object()) return 2;
    const std::string name = command->value("cmd", "");
    if (name == "publish") {
      support::Json out = support::Json::object();
      auto event = lan_hub::read_till_event(command->value("event", support::Json()));
      auto shared = lan_hub::reach_running_hub(state);
      auto reply = event && shared ? lan_hub::publish_till_event(**shared, *event)
                                   : std::expected<support::Json, std::string>(std::unexpected("bad event"));
      std::cout << (reply ? support::dump_compact(*reply) : support::dump_compact(support::Json{{"error", reply.error()}}))
                << std::endl;
    } else if (name == "status") {
      std::cout << lan_hub::write_hub_status(lan_hub::lan_hub_status(state)) << std::endl;
    } else {
      return 2;
    }
  }
  lan_hub::lan_hub_stop(state);
  return 0;
}
