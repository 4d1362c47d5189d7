// Publishes till events to a hub board on the given state file until it is
// killed: the victim of the crash-safety test.

#include <cstdio>
#include <string>

#include "lan_hub/board/till_events.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/service/hub_shared.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  lan_hub::HubSettings settings;
  settings.branch_hash = "0123456789abcdef";
  settings.state_path = argv[1];
  settings.board = lan_hub::load_hub_board(settings.state_path, settings.branch_hash, lan_hub::now_unix_ms());
  lan_hub::HubShared shared(std::move(settings));
  // Tells the test that publishing starts now, so its random kill delays
  // count from here and not from a slow (sanitised) start-up.
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (unsigned i = 0;; ++i) {
    const std::string cid = "T" + std::to_string(i % 40);
    lan_hub::FireEvent fire;
    fire.cid = cid;
    fire.ticket_no = std::to_string(i);
    fire.notes = std::string(i % 700, 'n');
    for (std::string id : {std::string("a"), std::to_string(i % 300)}) {
      lan_hub::FireItem item;
      item.id = id;
      item.name = "Soup";
      item.qty = "3";
      fire.items.push_back(std::move(item));
    }
    if (!lan_hub::publish_till_event(shared.board, fire)) return 3;
    if (i % 5 == 0) {
      lan_hub::VoidEvent void_event;
      void_event.cid = cid;
      void_event.items.push_back(lan_hub::VoidLine{"a", "1"});
      lan_hub::publish_till_event(shared.board, void_event);
    }
  }
}
