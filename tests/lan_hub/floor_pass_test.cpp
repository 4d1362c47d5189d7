// Paired devices and the floor as the page sets them, and the authorisation
// of a call: revoked devices, passes and the fall-back to the paired devices.
#include "lan_hub/relay/floor_pass.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "lan_hub/relay/floor_revision.hpp"
#include "relay_fixture.hpp"

namespace {

using hub_test::kStart;
using hub_test::pass_claims;
using hub_test::signed_pass;
using lan_hub::Json;

// Repeats a piece, which may be several bytes long, as "é" is in UTF-8.
std::string many(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(HexToBytesTest, PairsOfDigitsOrPlusAndOneDigit) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(lan_hub::hex_to_bytes("0a"), Bytes{0x0a});
  // A plus sign may stand for the leading zero of a pair, so "+a" is the same byte as "0a".
  EXPECT_EQ(lan_hub::hex_to_bytes("+a"), Bytes{0x0a});
  EXPECT_EQ(lan_hub::hex_to_bytes("DeAd"), (Bytes{0xde, 0xad}));
  // Read two characters at a time: "+F" and then "00".
  EXPECT_EQ(lan_hub::hex_to_bytes("+F00"), (Bytes{0x0f, 0x00}));
  EXPECT_EQ(lan_hub::hex_to_bytes(""), Bytes{});
  // The plus counts only as the first of a pair and needs a digit after it. The last case has an
  // even length in bytes, but they are not digits.
  for (const char* bad : {"abc", "zz", "a+", "++", "+g", "0x", " 0a", "\xc3\xa9"}) {
    EXPECT_FALSE(lan_hub::hex_to_bytes(bad)) << bad;
  }
}

TEST(KeptFloorTest, OnlyAPassKeyOfExactly32BytesKeepsTheFloor) {
  lan_hub::FloorAuth floor = hub_test::test_floor();
  // 32 bytes encode to 44 characters, the last being "=". The first bad key below is that text
  // with its padding cut off.
  ASSERT_EQ(floor.pass_key.size(), 44u);
  ASSERT_EQ(floor.pass_key.back(), '=');
  EXPECT_TRUE(lan_hub::kept_floor(floor));
  // Keys of 31 and 33 bytes also encode to 44 characters, so the decoded length has to be checked,
  // not the length of the text.
  for (const std::string& key :
       {floor.pass_key.substr(0, 43), " " + floor.pass_key, support::base64_encode(std::string(31, 'k')),
        support::base64_encode(std::string(33, 'k')), std::string(), std::string("not base64!")}) {
    floor.pass_key = key;
    EXPECT_FALSE(lan_hub::kept_floor(floor)) << key;
  }
}

TEST(KeptFloorTest, MembersAndRevokedDevicesAreClippedToTheirLimits) {
  lan_hub::FloorAuth floor = hub_test::test_floor();
  floor.members.clear();
  // Users 0 to 2000, one more than the limit of 2000 entries.
  for (int i = 0; i < 2001; ++i) floor.members.push_back({i, "m", {}});
  floor.members[3] = {3, many("é", 100), std::vector<std::string>(450, "p")};
  floor.members[4] = {3, "later", {}};  // the same user again: the later one stays
  floor.revoked.clear();
  for (int i = 0; i < 5001; ++i) floor.revoked.push_back("dev-" + std::to_string(i));
  const auto kept = lan_hub::kept_floor(floor);
  ASSERT_TRUE(kept);
  // The limit is applied before repeated users are merged. Otherwise the double user 3 would make
  // room and user 2000 would be kept.
  EXPECT_EQ(kept->members.size(), 1999u);  // 2000 entries, two of them user 3
  EXPECT_FALSE(kept->members.contains(2000));
  EXPECT_EQ(kept->members.at(3).name, "later");
  EXPECT_EQ(kept->revoked.size(), 5000u);
  EXPECT_FALSE(kept->revoked.contains("dev-5000"));
  EXPECT_EQ(kept->at, 50);

  // With entry 4 back on its own user, the long entry 3 is no longer replaced and its clipping can
  // be seen.
  floor.members[4] = {4, "", {}};
  const auto clipped = lan_hub::kept_floor(floor);
  // Names are cut at 80 characters, not bytes: "é" takes two bytes, so 160 bytes remain and no
  // character is split.
  EXPECT_EQ(clipped->members.at(3).name, many("é", 80));
  EXPECT_EQ(clipped->members.at(3).perms.size(), 400u);
}

TEST(KeptPeersTest, InvalidIdsAreSkippedTheLaterEntryWinsAndTextsAreClipped) {
  // The first three ids are refused: one is empty, one has a dot and one is 65 characters long.
  std::vector<lan_hub::Peer> peers{
      {"", 1, {}, "", ""},
      {"tab.1", 1, {}, "", ""},
      {std::string(65, 't'), 1, {}, "", ""},
      {"tab-1", 1, {}, "first", ""},
      {"tab-1", 2, std::vector<std::string>(450, "p"), "ÄBCDEFGHIJ", many("ñ", 100)},
  };
  const auto kept = lan_hub::kept_peers(peers);
  ASSERT_EQ(kept.size(), 1u);
  const lan_hub::Peer& peer = kept.at("tab-1");
  // The later entry replaces the earlier one as a whole; its user and tag are not merged with the
  // old ones.
  EXPECT_EQ(peer.user, 2);
  // Eight characters, of which "Ä" counts as one although it takes two bytes.
  EXPECT_EQ(peer.tag, "ÄBCDEFGH");
  EXPECT_EQ(peer.name, many("ñ", 80));
  EXPECT_EQ(peer.perms.size(), 400u);
}

TEST(PeerRecordTest, ThePagesFormsAreReadStrictly) {
  // The array form goes by position: device, user, perms, tag, name.
  auto array_form = support::read_json<lan_hub::Peer>(Json::parse(R"(["tab-1",7,["sale"],"T1","Tab one"])"));
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->device, "tab-1");
  EXPECT_EQ(array_form->user, 7);
  EXPECT_EQ(array_form->perms, std::vector<std::string>{"sale"});
  EXPECT_EQ(array_form->name, "Tab one");
  // A null user reads as no user, missing texts as empty, and an unknown key is ignored.
  auto bare = support::read_json<lan_hub::Peer>(Json::parse(R"({"device":"tab-1","user":null,"x":1})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->user);
  EXPECT_TRUE(bare->tag.empty());
  // The device is required, and a user must be a whole number. A member, unlike a peer, cannot do
  // without its user.
  EXPECT_FALSE(support::read_json<lan_hub::Peer>(Json::parse(R"({"user":7})")));
  EXPECT_FALSE(support::read_json<lan_hub::Peer>(Json::parse(R"({"device":"t","user":1.5})")));
  EXPECT_FALSE(support::read_json<lan_hub::Member>(Json::parse(R"({"name":"Ana"})")));
  // By position: pass key, members, cut-off time, revoked devices. The member's own array may stop
  // before its perms.
  auto floor = support::read_json<lan_hub::FloorAuth>(Json::parse(R"(["k",[[9,"Ana"]],3,["x"]])"));
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->members.at(0).user, 9);
  EXPECT_EQ(floor->at, 3);
}

// Works on a relay of its own, with no lock and no running hub, filled through the same clipping
// functions that set_hub_peers relies on.
class AuthoriseTest : public testing::Test {
 protected:
  AuthoriseTest() {
    relay_.peers = lan_hub::kept_peers(hub_test::test_peers());
    relay_.floor = lan_hub::kept_floor(hub_test::test_floor());
  }

  // Wraps the pass as a call's arguments would carry it and fixes the clock at kStart, so expiry
  // does not depend on when the test runs. An actor of nullopt means the call named no user.
  std::expected<lan_hub::RpcCaller, std::string_view> authorise(const Json& pass, std::string_view device,
                                                                std::optional<std::int64_t> actor) {
    return lan_hub::authorise_rpc_caller(relay_, Json{{"pass", pass}}, device, actor, kStart);
  }

  lan_hub::RpcRelay relay_;
};

TEST_F(AuthoriseTest, AGoodPassActsForItsMemberAndABadOneFallsBackToThePairedDevices) {
  const Json good = pass_claims(9, "hh-1", kStart);
  auto caller = authorise(signed_pass(good), "hh-1", 9);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->user, 9);
  EXPECT_EQ(caller->device, "hh-1");
  EXPECT_EQ(caller->name, "Ana");
  EXPECT_EQ(caller->perms, (std::vector<std::string>{"sale", "void"}));
  EXPECT_EQ(caller->tag, "W1");

  // Changes one claim and signs the result again. The MAC is therefore right, and a refusal can
  // only come from the claim.
  auto with = [&](const char* key, Json value) {
    Json claims = good;
    claims[key] = std::move(value);
    return signed_pass(claims);
  };
  Json without_tag = good;
  without_tag.erase("t");
  Json upper = signed_pass(good);
  std::string upper_hex = upper["s"].get<std::string>();
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Makes sure the MAC has a letter in it; otherwise the upper-case case would repeat the plain
  // one.
  ASSERT_NE(upper_hex, upper["s"].get<std::string>());
  upper["s"] = upper_hex;
  // The MAC with its bytes below 16 written as "+" and one digit.
  Json plus = signed_pass(good);
  const auto mac = hub_test::hmac_sha256(hub_test::pass_key_bytes(), plus["p"].get<std::string>());
  std::string plus_hex;
  for (const std::uint8_t byte : mac) {
    // A byte such as 0x0a is encoded as "0a"; dropping the zero and putting a plus in front gives
    // "+a".
    plus_hex +=
        byte < 16 ? "+" + support::hex_encode(std::span(&byte, 1)).substr(1) : support::hex_encode(std::span(&byte, 1));
  }
  ASSERT_NE(plus_hex.find('+'), std::string::npos) << "the key gives no small byte: pick another claim";
  plus["s"] = plus_hex;
  Json tampered = signed_pass(good);
  std::string mac_hex = tampered["s"].get<std::string>();
  // Swaps the last digit for another valid one, so the text still decodes to 32 bytes and only the
  // comparison of the MAC can fail.
  mac_hex.back() = mac_hex.back() == '0' ? '1' : '0';
  tampered["s"] = mac_hex;

  struct Case {
    const char* what;
    Json pass;
    std::optional<std::int64_t> actor;
    bool accepted;
  };
  // The expiry is inclusive, while the cut-off is not: the floor's at is 50, so a pass issued at
  // 50 is refused and one issued at 51 is good. Numbers must be JSON integers, which is why
  // version 1.0 fails although it equals 1. The last two cases carry a correct MAC and fail on the
  // payload itself.
  const std::vector<Case> cases{
      {"expiry exactly now", with("x", kStart), 9, true},
      {"expired a millisecond ago", with("x", kStart - 1), 9, false},
      {"issued exactly at the cut-off", with("i", 50), 9, false},
      {"issued just after the cut-off", with("i", 51), 9, true},
      {"no tag", signed_pass(without_tag), 9, true},
      {"upper-case MAC", upper, 9, true},
      {"MAC with plus pairs", plus, 9, true},
      {"tampered MAC", tampered, 9, false},
      {"no actor", signed_pass(good), std::nullopt, false},
      {"another actor", signed_pass(good), 7, false},
      {"another device", with("d", "hh-2"), 9, false},
      {"version 2", with("v", 2), 9, false},
      {"version 1.0", with("v", 1.0), 9, false},
      {"user as text", with("u", "9"), 9, false},
      {"no member for the user", with("u", 10), 10, false},
      {"expiry as a fraction", with("x", static_cast<double>(kStart) + 0.5), 9, false},
      {"p not a string", Json{{"p", 5}, {"s", signed_pass(good)["s"]}}, 9, false},
      {"s of odd length", Json{{"p", signed_pass(good)["p"]}, {"s", "abc"}}, 9, false},
      {"s of 31 bytes", Json{{"p", signed_pass(good)["p"]}, {"s", std::string(62, 'a')}}, 9, false},
      {"pass not an object", Json::array({signed_pass(good)["p"], signed_pass(good)["s"]}), 9, false},
      {"p padded", hub_test::signed_payload(hub_test::pass_payload(good) + "=="), 9, false},
      {"claims not JSON", hub_test::signed_payload(support::base64url_encode(std::string("{u:9"))), 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = authorise(c.pass, "hh-1", c.actor);
    if (c.accepted) {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->user, 9);
    } else {
      // "hh-1" is not paired: a failing pass ends there, never as a pass error.
      EXPECT_EQ(result, std::unexpected(lan_hub::kNotPaired));
    }
  }
  // A long tag is cut to eight characters, and one that is no text becomes empty. Neither makes
  // the pass fail.
  EXPECT_TRUE(authorise(with("t", "ABCDEFGHIJ"), "hh-1", 9)->tag == "ABCDEFGH");
  EXPECT_TRUE(authorise(with("t", 5), "hh-1", 9)->tag.empty());
}

TEST_F(AuthoriseTest, APayloadOfMoreThan1024BytesFallsBack) {
  // Claims padded so that their URL-safe Base64 is exactly `length` long.
  auto padded_pass = [](std::size_t length) {
    Json claims = pass_claims(9, "hh-1", kStart);
    claims["pad"] = "";
    const std::size_t bare = support::dump_compact(claims).size();
    // Unpadded Base64 turns three bytes into four characters. For 1024 the claims must be 768
    // bytes; for 1026 one more, 769, as a single left-over byte takes two characters. The bytes
    // already used are subtracted, and the pad fills the rest.
    claims["pad"] = std::string(length / 4 * 3 - bare + (length % 4 == 2 ? 1 : 0), 'z');
    const std::string payload = hub_test::pass_payload(claims);
    EXPECT_EQ(payload.size(), length);
    return hub_test::signed_payload(payload);
  };
  // 1024 characters are still accepted. 1026 is the next length that valid Base64 can have, as a
  // remainder of one character is impossible.
  EXPECT_TRUE(authorise(padded_pass(1024), "hh-1", 9));
  EXPECT_EQ(authorise(padded_pass(1026), "hh-1", 9), std::unexpected(lan_hub::kNotPaired));
  // 1025 characters are no Base64 at all, but the length is what refuses them.
  const Json long_pass = hub_test::signed_payload(std::string(1025, 'A'));
  EXPECT_EQ(authorise(long_pass, "hh-1", 9), std::unexpected(lan_hub::kNotPaired));
}

TEST_F(AuthoriseTest, ANegativeUserIsAUserLikeAnyOther) {
  // The sign has no special meaning: -5 is found among the members and compared with the actor as
  // 9 would be.
  auto caller = authorise(signed_pass(pass_claims(-5, "hh-1", kStart)), "hh-1", -5);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->user, -5);
  EXPECT_EQ(caller->name, "Neg");
}

TEST_F(AuthoriseTest, ARevokedDeviceIsRefusedWhateverItBrings) {
  EXPECT_EQ(authorise(signed_pass(pass_claims(9, "stolen", kStart)), "stolen", 9),
            std::unexpected(lan_hub::kNotPaired));
  // Now the device is also paired, with the very user it names, and is refused all the same:
  // revocation outranks pairing.
  relay_.peers = lan_hub::kept_peers({{"stolen", 7, {}, "", ""}});
  EXPECT_EQ(authorise(Json(), "stolen", 7), std::unexpected(lan_hub::kNotPaired));
  // Without a floor nothing is revoked.
  relay_.floor.reset();
  EXPECT_TRUE(authorise(Json(), "stolen", 7));
}

TEST_F(AuthoriseTest, PairedDevicesActOnlyForTheirOwnUser) {
  const Json no_pass = Json::object();
  auto caller = lan_hub::authorise_rpc_caller(relay_, no_pass, "tab-1", 7, kStart);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->user, 7);
  EXPECT_EQ(caller->tag, "T1");
  EXPECT_EQ(caller->name, "Tab one");
  EXPECT_EQ(caller->perms, std::vector<std::string>{"sale"});
  // A paired device naming another user, or none, gets kWrongUser; kNotPaired is kept for devices
  // that are not on the list.
  EXPECT_EQ(lan_hub::authorise_rpc_caller(relay_, no_pass, "tab-1", 8, kStart), std::unexpected(lan_hub::kWrongUser));
  EXPECT_EQ(lan_hub::authorise_rpc_caller(relay_, no_pass, "tab-1", std::nullopt, kStart),
            std::unexpected(lan_hub::kWrongUser));
  EXPECT_EQ(lan_hub::authorise_rpc_caller(relay_, no_pass, "kds-1", 0, kStart), std::unexpected(lan_hub::kWrongUser));
  EXPECT_EQ(lan_hub::authorise_rpc_caller(relay_, no_pass, "hh-9", 7, kStart), std::unexpected(lan_hub::kNotPaired));
  // A paired device whose pass fails still acts as the paired device.
  Json bad_pass = signed_pass(pass_claims(9, "tab-1", kStart));
  // 64 digits, the full length of a MAC, so the pass fails because the MAC does not match and not
  // because it cannot be read.
  bad_pass["s"] = std::string(64, '0');
  // The actor is the paired user 7 and not the pass's 9, because the failed pass no longer counts
  // for anything.
  caller = authorise(bad_pass, "tab-1", 7);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->user, 7);
  // Without a floor a pass is not looked at.
  relay_.floor.reset();
  // The pass is good, but there is no key to check it with, and "hh-1" is not a paired device.
  EXPECT_EQ(authorise(signed_pass(pass_claims(9, "hh-1", kStart)), "hh-1", 9), std::unexpected(lan_hub::kNotPaired));
  relay_.peers.clear();
  EXPECT_EQ(lan_hub::authorise_rpc_caller(relay_, no_pass, "tab-1", 7, kStart), std::unexpected(lan_hub::kNotPaired));
}

class SetPeersTest : public hub_test::HubFixture {};

TEST_F(SetPeersTest, PeersAndFloorAreReplacedTogetherAndAnAbsentFloorRemovesTheOld) {
  lan_hub::set_hub_peers(shared_->relay, hub_test::test_peers(), hub_test::test_floor());
  {
    // The block gives the lock back before set_hub_peers is called on the same relay again.
    const auto relay = shared_->relay.lock();
    EXPECT_EQ(relay->peers.size(), 3u);
    EXPECT_TRUE(relay->floor);
  }
  lan_hub::FloorAuth bad_key = hub_test::test_floor();
  // Without its last character the key is no longer valid Base64, so kept_floor turns the floor
  // down.
  bad_key.pass_key.pop_back();
  lan_hub::set_hub_peers(shared_->relay, {{"tab-9", 1, {}, "", ""}}, bad_key);
  {
    const auto relay = shared_->relay.lock();
    EXPECT_EQ(relay->peers.size(), 1u);
    EXPECT_TRUE(relay->peers.contains("tab-9"));
    // A floor that is turned down removes the old one too, while the new peers still take effect.
    // The earlier pass key does not live on.
    EXPECT_FALSE(relay->floor);
  }
  // Puts a good floor back first, so that the nullopt in the next call has something to remove.
  lan_hub::set_hub_peers(shared_->relay, {}, hub_test::test_floor());
  lan_hub::set_hub_peers(shared_->relay, {}, std::nullopt);
  const auto relay = shared_->relay.lock();
  EXPECT_TRUE(relay->peers.empty());
  EXPECT_FALSE(relay->floor);
  // Replacing peers and floor does not raise the revision; touch_floor does that.
  EXPECT_EQ(relay->rev, 0u);
}

TEST_F(SetPeersTest, TouchRaisesTheRevisionAndAWatchWithAnotherRevisionAnswersAtOnce) {
  EXPECT_EQ(lan_hub::touch_floor(shared_->relay), 1u);
  EXPECT_EQ(lan_hub::touch_floor(shared_->relay), 2u);
  // The revision is 2. The first five requests do not name it: 3 differs as much as 1 does, so
  // being ahead is no reason to wait, and the text "2" is not the number. The next three do name
  // it but give no usable wait. Any request that waited would hold up the test.
  for (const char* request : {R"({"since":1,"wait":20})", R"({"since":3,"wait":20})", R"({"wait":20})",
                              R"({"since":-2,"wait":20})", R"({"since":"2","wait":20})", R"({"since":2})",
                              R"({"since":2,"wait":-1})", R"({"since":2,"wait":1.5})", "[2]"}) {
    EXPECT_EQ(lan_hub::handle_watch(shared_->relay, Json::parse(request)), (Json{{"rev", 2}})) << request;
  }
}

}  // namespace
