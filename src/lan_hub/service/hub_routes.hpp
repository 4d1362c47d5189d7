#pragma once
// The encrypted POST paths of the hub and their handlers. A path that is not
// in the table is answered as every unknown path is.

#include <functional>
#include <string_view>
#include <vector>

#include "lan_hub/service/hub_shared.hpp"
#include "support/json.hpp"

namespace lan_hub {

// Takes the decrypted request and the envelope's device id, and returns the
// reply object that the router seals (always a JSON object).
using RouteHandler = std::function<Json(HubShared& shared, const support::ParsedJson& request, std::string_view device)>;

struct HubRoute {
  std::string_view path;
  RouteHandler handler;
  // Whether a request that passed the checks marks its device as seen in
  // the hub's status.
  bool marks_seen = true;
};

const std::vector<HubRoute>& hub_routes();

// The route of `path`, compared byte for byte; nothing for an unknown path.
const HubRoute* find_route(std::string_view path);

}  // namespace lan_hub
