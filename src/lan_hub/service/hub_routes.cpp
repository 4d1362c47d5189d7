/*
 * Maps request paths to the handlers that answer them, in one table built on first use and not
 * changed afterwards. Feed, board and bump requests work on the shared board, watch and rpc
 * requests on the shared relay.
 */
#include "lan_hub/service/hub_routes.hpp"

#include <algorithm>

#include "lan_hub/board/bumps.hpp"
#include "lan_hub/board/views.hpp"
#include "lan_hub/protocol.hpp"
#include "lan_hub/relay/floor_revision.hpp"
#include "lan_hub/relay/rpc_relay.hpp"

namespace lan_hub {

const std::vector<HubRoute>& hub_routes() {
  static const std::vector<HubRoute> routes{
      {"/v1/feed", [](HubShared& shared, const support::ParsedJson& request, std::string_view) {
         return handle_feed(shared.board, request.value);
       }},
      // Board clients hold only the board key; they never show as seen devices.
      {kBoardPath,
       [](HubShared& shared, const support::ParsedJson& request, std::string_view) {
         return handle_board(shared.board, request.value);
       },
       false},
      {"/v1/bump", [](HubShared& shared, const support::ParsedJson& request, std::string_view device) {
         return handle_bump(shared.board, request, device);
       }},
      {"/v1/watch", [](HubShared& shared, const support::ParsedJson& request, std::string_view) {
         return handle_watch(shared.relay, request.value);
       }},
      {"/v1/rpc", [](HubShared& shared, const support::ParsedJson& request, std::string_view device) {
         return handle_rpc(shared.relay, request.value, device);
       }},
  };
  return routes;
}

const HubRoute* find_route(std::string_view path) {
  // A linear scan for the exact path: "/v1/feed" is found, "/v1/feed/" is not.
  const auto& routes = hub_routes();
  auto found = std::ranges::find(routes, path, &HubRoute::path);
  // The pointer leads into the static table, so callers may keep it without owning it; adding
  // routes at run time could leave it dangling.
  return found == routes.end() ? nullptr : &*found;
}

}  // namespace lan_hub
