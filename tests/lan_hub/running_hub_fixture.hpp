#pragma once
// A hub started as the page starts it, listening on a free loopback port with
// its board in a temporary folder, and a device's side of the sealed
// exchange for the tests that talk HTTP to it.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "http_client.hpp"
#include "lan_hub/board/till_events.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/running/hub_start.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "support/base64.hpp"
#include "temp_folder.hpp"

namespace hub_test {

inline std::array<std::uint8_t, 32> test_key_bytes() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i * 3);
  return bytes;
}

inline std::string test_key_b64() { return support::base64_encode(std::span<const std::uint8_t>(test_key_bytes())); }

class RunningHubTest : public testing::Test {
 protected:
  RunningHubTest() {
    env_.data_folder = [path = folder_.path()]() -> std::expected<std::filesystem::path, std::string> { return path; };
    env_.listen_address = "127.0.0.1";
    env_.find_addresses = [] { return std::vector<std::string>{}; };
    args_.key_b64 = test_key_b64();
    args_.shop = "Corner Cafe";
    args_.branch = "Main";
    args_.port = 0;
  }
  ~RunningHubTest() override { lan_hub::lan_hub_stop(state_); }

  void start() {
    auto status = lan_hub::start_hub(state_, args_, env_);
    ASSERT_TRUE(status) << status.error();
    port_ = lan_hub::hub_bound_port(state_).value();
  }

  std::shared_ptr<lan_hub::HubShared> shared() { return lan_hub::reach_running_hub(state_).value(); }

  lan_hub::SecretKey hub_key() const { return lan_hub::SecretKey(test_key_bytes()); }

  // A request of `device` to `path`, sealed the way the device does it, its
  // time stamp `ts_offset_ms` away from the hub's clock.
  lan_hub::Envelope seal(std::string_view path, std::string_view device, std::string_view plain,
                         std::int64_t ts_offset_ms = 0) const {
    return lan_hub::seal_request(lan_hub::request_key(hub_key(), path, device), path, device,
                                 lan_hub::now_unix_ms(*env_.clock) + ts_offset_ms, plain);
  }

  static std::string text(const lan_hub::Envelope& envelope) {
    return support::dump_compact(lan_hub::write_envelope(envelope));
  }

  HttpReply post(std::string_view path, std::string_view body) { return exchange(port_, "POST", path, body); }

  // Opens a sealed 200 reply to `request`; null JSON when it does not open.
  lan_hub::Json open_reply(std::string_view path, const lan_hub::Envelope& request, const HttpReply& reply) const {
    auto envelope = lan_hub::read_envelope(reply.body);
    if (reply.status != 200 || !envelope) return nullptr;
    auto plain = lan_hub::open_answer(lan_hub::request_key(hub_key(), path, request.d), path, *envelope);
    if (!plain) return nullptr;
    return support::parse_json(*plain).value_or(nullptr);
  }

  // A sealed request and its opened reply.
  lan_hub::Json call(std::string_view path, std::string_view device, const lan_hub::Json& request) {
    const lan_hub::Envelope sealed = seal(path, device, support::dump_compact(request));
    return open_reply(path, sealed, post(path, text(sealed)));
  }

  void fire(const std::string& cid) {
    lan_hub::FireEvent event;
    event.cid = cid;
    event.ticket_no = cid;
    lan_hub::FireItem item;
    item.id = "i1";
    item.name = "Soup";
    item.qty = "1";
    event.items.push_back(item);
    ASSERT_TRUE(lan_hub::publish_till_event(shared()->board, event));
  }

  testing_support::TempFolder folder_;
  lan_hub::HubState state_;
  lan_hub::HubEnvironment env_;
  lan_hub::HubStartArgs args_;
  std::uint16_t port_ = 0;
};

}  // namespace hub_test
