#pragma once
// The independent multicast DNS peer (python-zeroconf, zeroconf_peer.py) run
// inside a namespace of the test: commands go in as JSON lines, events come
// back as JSON lines.

#include <stdexcept>
#include <string>

#include "common/json_lines_process.hpp"

namespace testing_support {

class ZeroconfPeer : public JsonLinesProcess {
 public:
  explicit ZeroconfPeer(const std::string& netns)
      : JsonLinesProcess({"ip", "netns", "exec", netns, ZEROCONF_PYTHON, ZEROCONF_PEER_SCRIPT}) {}

  // Sends a command and waits for the event that acknowledges it.
  void command(const nlohmann::json& command, const std::string& acknowledgement) {
    send(command);
    const auto seen = wait_for([&](const nlohmann::json& e) { return e.value("event", "") == acknowledgement; },
                               std::chrono::seconds(20));
    if (!seen) throw std::runtime_error("the zeroconf peer did not answer " + command.dump());
    std::erase(lines_, *seen);
  }

  const std::vector<nlohmann::json>& events() const { return lines(); }
};

}  // namespace testing_support
