// The hub's HTTP service over real loopback connections: routes, headers,
// body limits, the order of the checks of a sealed request, and the
// connection rules.
#include <gtest/gtest.h>

#include "lan_hub/service/hub_routes.hpp"
#include "lan_hub/service/request_pipeline.hpp"
#include "running_hub_fixture.hpp"

namespace {

using hub_test::HttpConnection;
using hub_test::HttpReply;
using hub_test::http_request;
using lan_hub::Json;

// Kept as an ordered list of pairs because expect_fixed_headers compares by position: a header
// that is renamed, moved or given another value fails.
const std::vector<std::pair<std::string, std::string>> kFixedHeaders{
    {"Content-Type", "application/json"},
    {"Cache-Control", "no-store"},
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Headers", "content-type"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Private-Network", "true"},
};

// The six fixed headers first and in order; then only what the server adds.
void expect_fixed_headers(const HttpReply& reply) {
  // With fewer than six headers the helper returns here, so the loop below does not read past the
  // end. An ASSERT in a helper leaves only the helper; the calling test goes on.
  ASSERT_GE(reply.headers.size(), kFixedHeaders.size());
  for (std::size_t i = 0; i < kFixedHeaders.size(); ++i) EXPECT_EQ(reply.headers[i], kFixedHeaders[i]) << i;
  for (std::size_t i = kFixedHeaders.size(); i < reply.headers.size(); ++i) {
    // Beyond the six, only these two names are allowed, so a Date or Server header added by the
    // HTTP layer would fail.
    EXPECT_TRUE(reply.headers[i].first == "Content-Length" || reply.headers[i].first == "Connection")
        << reply.headers[i].first;
  }
}

// A body that does not parse becomes JSON null instead of an empty optional, so callers can test
// it with is_object or contains.
Json body_json(const HttpReply& reply) { return support::parse_json(reply.body).value_or(nullptr); }

// Starts a hub before each test, so port_, shared() and state_ can be used from the first line of
// a test.
class HubServiceTest : public hub_test::RunningHubTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(HubServiceTest, PingAnswersInClearWithAQueryButNotWithATrailingSlash) {
  // Read before the first request as a lower bound: the hub's time in each ping must not lie
  // before it.
  const std::int64_t before = lan_hub::now_unix_ms();
  for (const char* target : {"/v1/ping", "/v1/ping?x=1", "/v1/ping?"}) {
    const HttpReply reply = hub_test::exchange(port_, "GET", target);
    EXPECT_EQ(reply.status, 200) << target;
    expect_fixed_headers(reply);
    const Json ping = body_json(reply);
    // Compared as text, not as parsed JSON, so the key order and the absence of blanks are checked
    // too. The time cannot be known beforehand, so it is taken from the reply itself and checked
    // against the lower bound below.
    EXPECT_EQ(reply.body, R"({"app":"vureruru","branch":")" + shared()->branch_hash + R"(","hub":"hub","time":)" +
                              std::to_string(ping["time"].get<std::int64_t>()) + R"(,"v":1})");
    EXPECT_GE(ping["time"].get<std::int64_t>(), before);
  }
  const HttpReply slash = hub_test::exchange(port_, "GET", "/v1/ping/");
  EXPECT_EQ(slash.status, 404);
  EXPECT_EQ(slash.body, R"({"error":"not_found"})");
}

TEST_F(HubServiceTest, OptionsOnAnyPathIs204WithTheSixHeadersAndNoBody) {
  // One real route, one path that is no route, and "*", which is no path at all: OPTIONS is
  // answered before any route matters.
  for (const char* target : {"/v1/feed", "/nothing/here?x", "*"}) {
    HttpConnection connection(port_);
    connection.send(http_request("OPTIONS", target));
    auto reply = connection.read_reply();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 204);
    expect_fixed_headers(*reply);
    EXPECT_FALSE(reply->header("Content-Length"));
    EXPECT_EQ(reply->body, "");
    // Nothing follows the head: the next reply on the connection is the ping's.
    connection.send(http_request("GET", "/v1/ping"));
    auto next = connection.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

TEST_F(HubServiceTest, EveryOtherMethodAndPathIsNotFoundAndCounted) {
  // Mostly near misses of real routes: the wrong method, a lower-case method, upper-case letters
  // in the path, a slash at the end or none at the start. %66 is an encoded f, so a router that
  // decoded paths would find /v1/feed there.
  const std::vector<std::pair<std::string, std::string>> unknown{
      {"GET", "/v1/feed"},   {"POST", "/v1/ping"},  {"PUT", "/v1/feed"}, {"get", "/v1/ping"},
      {"POST", "/V1/feed"},  {"POST", "/v1/feed/"}, {"POST", "/v1/%66eed"}, {"GET", "/v1/rpc"},
      {"POST", "/v1/RPC"},   {"DELETE", "/"},       {"POST", "v1/feed"},
  };
  for (const auto& [method, target] : unknown) {
    const HttpReply reply = hub_test::exchange(port_, method, target, "{}");
    EXPECT_EQ(reply.status, 404) << method << " " << target;
    expect_fixed_headers(reply);
    EXPECT_EQ(reply.body, R"({"error":"not_found"})") << method << " " << target;
  }
  // HEAD learns the length of the refusal but gets no body, so the next
  // reply on the connection starts right after the head.
  HttpConnection connection(port_);
  connection.send(http_request("HEAD", "/v1/ping"));
  auto head = connection.read_reply(std::chrono::seconds(30), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  // 21 is the length of {"error":"not_found"}, the body that a GET or POST would have received.
  EXPECT_EQ(head->header("Content-Length"), "21");
  connection.send(http_request("GET", "/v1/ping"));
  EXPECT_EQ(connection.read_reply()->status, 200);

  // The list holds 11 entries. HEAD and the last ping bring the requests to 13, but only HEAD adds
  // to the refusals, which makes 12.
  EXPECT_EQ(shared()->requests.load(), unknown.size() + 2);
  EXPECT_EQ(shared()->refused.load(), unknown.size() + 1);
}

TEST_F(HubServiceTest, SealedRequestsToTheThreeRoutesAreAnsweredSealed) {
  fire("T1");
  // The envelope is kept, not just its text, because open_reply needs it to open the answer and
  // its nonce n must come back as "re".
  const lan_hub::Envelope request = seal("/v1/feed", "tab-1", R"({"since":0})");
  const HttpReply reply = post("/v1/feed", text(request));
  ASSERT_EQ(reply.status, 200);
  expect_fixed_headers(reply);
  EXPECT_EQ(reply.body.substr(0, 6), R"({"c":")");
  const Json feed = open_reply("/v1/feed", request, reply);
  ASSERT_TRUE(feed.is_object()) << reply.body;
  EXPECT_EQ(feed["re"], request.n);
  EXPECT_EQ(feed["reset"], false);
  EXPECT_EQ(feed["seq"], 1);
  EXPECT_EQ(feed["tickets"].size(), 1u);
  // Both times are read from this machine's clock and the request was sealed first, so the hub's
  // time cannot be the smaller one.
  EXPECT_GE(feed["hub_time"].get<std::int64_t>(), request.ts);
  std::vector<std::string> keys;
  for (const auto& [key, value] : feed.items()) keys.push_back(key);
  // The whole key list is compared, so a field added to the feed reply fails here as well as a
  // missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"epoch", "hub_time", "re", "reset", "seq", "tickets"}));

  const Json board = call("/v1/board", "kds-1", Json{{"since", 0}});
  ASSERT_TRUE(board.is_object());
  EXPECT_EQ(board["tickets"][0]["id"], "T1");

  const Json bump = call("/v1/bump", "tab-1", Json{{"ticket", "T1"}, {"action", "ready"}});
  ASSERT_TRUE(bump.is_object());
  EXPECT_EQ(bump["ok"], true);
  EXPECT_EQ(bump["moved"], 1);
  // The bump body names only the ticket and the action. The "by" field therefore comes from the
  // device id of the envelope.
  EXPECT_EQ(bump["ticket"]["items"][0]["by"], "tab-1");
  // A bump object that names a field twice is no bump request.
  const lan_hub::Envelope twice = seal("/v1/bump", "tab-1", R"({"ticket":"T1","ticket":"T1","action":"start"})");
  // The request was written as raw text because a Json object cannot hold one key twice. The
  // refusal comes back sealed, unlike the plain errors of the checks that run before the request
  // is opened.
  EXPECT_EQ(open_reply("/v1/bump", twice, post("/v1/bump", text(twice)))["error"], "bad bump");
}

TEST_F(HubServiceTest, TheChecksOfASealedRequestAnswerInTheirOrder) {
  const std::string feed = R"({"since":0})";
  // This key and the next are each derived for one route and used in the table on the other. Path
  // and device given to seal_request match the request there, so the key alone is wrong and the
  // answer must be "auth".
  const auto device_key_for_board = lan_hub::request_key(hub_key(), "/v1/feed", "kds-1");
  const auto board_key_for_feed = lan_hub::request_key(hub_key(), "/v1/board", "tab-1");
  // The nonce is swapped after sealing for one that is valid base64 but 11 bytes long. Opening
  // such an envelope would fail too, so 400 instead of 401 shows that the shape is checked before
  // the key.
  lan_hub::Envelope short_nonce = seal("/v1/feed", "tab-1", feed);
  short_nonce.n = support::base64_encode(std::string(11, 'n'));
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  // The table is sealed in full before the first post, and the real clock runs on meanwhile. A
  // request from the future therefore comes closer to the window, and the extra 1000 ms keep it
  // outside: 121001 ahead, posted 300 ms later, is still 120701 away. A request from the past only
  // moves further off and needs no reserve.
  const std::vector<Case> cases{
      {"not JSON", "/v1/feed", "hello", 400, "bad_request"},
      {"no envelope", "/v1/feed", R"({"d":"tab-1","ts":1})", 400, "bad_request"},
      {"empty body", "/v1/feed", "", 400, "bad_request"},
      {"device id of 65", "/v1/feed", text(seal("/v1/feed", std::string(65, 'a'), feed)), 400, "bad_request"},
      {"device id with a dot", "/v1/feed", text(seal("/v1/feed", "tab.1", feed)), 400, "bad_request"},
      {"nonce of 11 bytes", "/v1/feed", text(short_nonce), 400, "bad_request"},
      {"clock 120001 ahead", "/v1/feed", text(seal("/v1/feed", "tab-1", feed, 120'001 + 1000)), 401, "clock"},
      {"clock 120001 behind", "/v1/feed", text(seal("/v1/feed", "tab-1", feed, -120'001)), 401, "clock"},
      {"another path", "/v1/feed", text(seal("/v1/bump", "tab-1", feed)), 401, "auth"},
      {"board key on a device path", "/v1/feed",
       text(lan_hub::seal_request(board_key_for_feed, "/v1/feed", "tab-1", lan_hub::now_unix_ms(), feed)), 401,
       "auth"},
      {"device key on the board", "/v1/board",
       text(lan_hub::seal_request(device_key_for_board, "/v1/board", "kds-1", lan_hub::now_unix_ms(), feed)), 401,
       "auth"},
      {"plaintext not JSON", "/v1/feed", text(seal("/v1/feed", "tab-1", "{since")), 400, "bad_request"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    const Json error = body_json(reply);
    EXPECT_EQ(error["error"], c.error) << c.what;
    // Only the clock refusal tells the hub's time; the other refusals must not carry the field.
    EXPECT_EQ(error.contains("hub_time"), c.error == "clock") << c.what;
    expect_fixed_headers(reply);
  }
  // Each of the cases counts as one refusal, whichever check turned it down.
  EXPECT_EQ(shared()->refused.load(), cases.size());
  // Only the request that passed the replay check marked its device as
  // seen, although its plaintext was no JSON.
  const auto clients = lan_hub::lan_hub_status(state_).clients;
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].device, "tab-1");
}

TEST_F(HubServiceTest, ASecondCopyIsAReplayAlsoInsideTheClockWindow) {
  // One second inside the limit of 120000 on either side. For the past offset, that second is the
  // time left for both posts before the clock check would answer instead of the replay check.
  for (const std::int64_t offset : {std::int64_t{-119'000}, std::int64_t{119'000}}) {
    const lan_hub::Envelope request = seal("/v1/feed", "tab-1", "{}", offset);
    EXPECT_EQ(post("/v1/feed", text(request)).status, 200) << offset;
    const HttpReply again = post("/v1/feed", text(request));
    // The identical text is posted twice, so clock and key pass again and only the remembered
    // nonce can refuse it.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"error":"replay"})");
  }
  // The same nonce from another device is another message.
  lan_hub::Envelope mine = seal("/v1/feed", "tab-1", "{}");
  lan_hub::Envelope theirs = seal("/v1/feed", "tab-2", "{}");
  EXPECT_EQ(post("/v1/feed", text(mine)).status, 200);
  theirs = lan_hub::seal_request(lan_hub::request_key(hub_key(), "/v1/feed", "tab-2"), "/v1/feed", "tab-2", theirs.ts,
                                 "{}");
  EXPECT_EQ(post("/v1/feed", text(theirs)).status, 200);
}

TEST_F(HubServiceTest, OnlyDevicePathsMarkTheDeviceAsSeen) {
  // The board request comes first and uses the same device id as the feed request below. That
  // shows that the route decides whether a device is listed, not its name.
  ASSERT_TRUE(call("/v1/board", "kds-1", Json::object()).is_object());
  EXPECT_TRUE(lan_hub::lan_hub_status(state_).clients.empty());
  ASSERT_TRUE(call("/v1/feed", "kds-1", Json::object()).is_object());
  // The ticket does not exist, yet the device still counts as seen and gets a sealed object back.
  ASSERT_TRUE(call("/v1/bump", "tab-2", Json{{"ticket", "none"}, {"action", "start"}}).is_object());
  const auto clients = lan_hub::lan_hub_status(state_).clients;
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].device, "kds-1");
  EXPECT_EQ(clients[1].device, "tab-2");
}

TEST_F(HubServiceTest, ABodyOfTheLimitIsReadAndOneByteMoreIsRefused) {
  const lan_hub::Envelope request = seal("/v1/feed", "tab-1", "{}");
  std::string at_limit = text(request);
  // JSON allows blanks after the value, so padding brings the body to exactly the limit without
  // changing the envelope.
  at_limit.append(lan_hub::kMaxRequestBody - at_limit.size(), ' ');
  EXPECT_EQ(post("/v1/feed", at_limit).status, 200);

  // Declared too large: refused from the head alone, and the connection ends.
  HttpConnection declared(port_);
  // 262145 is 4 * 65536 + 1, one byte over the limit. Not one byte of the body is sent, so the
  // refusal can only come from the declared length.
  declared.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Length: 262145\r\n\r\n");
  auto refused = declared.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"too_large"})");
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(declared.closed_by_hub(std::chrono::seconds(10)));

  // Sent in chunks without a length: refused once more than the limit arrives.
  HttpConnection chunked(port_);
  const std::string chunk(65536, ' ');
  std::string body;
  // Chunk sizes are hexadecimal: 10000 is 65536 bytes, and four such chunks make 262144, still
  // within the limit. The chunk of one blank that follows brings the total to 262145.
  for (int i = 0; i < 4; ++i) body += "10000\r\n" + chunk + "\r\n";
  body += "1\r\n \r\n0\r\n\r\n";
  chunked.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
  auto chunked_reply = chunked.read_reply();
  ASSERT_TRUE(chunked_reply);
  EXPECT_EQ(chunked_reply->status, 413);

  // A declared length on an unknown path is not looked at: 404 comes first.
  HttpConnection unknown(port_);
  unknown.send("POST /v1/nothing HTTP/1.1\r\nHost: hub\r\nContent-Length: 999999\r\n\r\n");
  EXPECT_EQ(unknown.read_reply()->status, 404);
}

TEST_F(HubServiceTest, ExpectContinueGetsTheInterimAnswerOnlyWhenTheBodyIsRead) {
  const std::string body = text(seal("/v1/feed", "tab-1", "{}"));
  HttpConnection connection(port_);
  // Only the head goes out here. The body is held back until the interim 100 has arrived, as a
  // client that sends this header does.
  connection.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  auto interim = connection.read_reply(std::chrono::seconds(10));
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  connection.send(body);
  auto reply = connection.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  HttpConnection too_large(port_);
  too_large.send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nExpect: 100-continue\r\nContent-Length: 300000\r\n\r\n");
  // 300000 is over the limit, so the first thing to arrive must be the 413 itself, with no 100
  // inviting the body before it.
  auto refused = too_large.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

TEST_F(HubServiceTest, AConnectionServesOneRequestAfterAnotherUntilABodyIsLeftUnread) {
  HttpConnection connection(port_);
  for (int i = 0; i < 3; ++i) {
    // Sealed anew in each round, because a second copy of one envelope would be answered with 409.
    const lan_hub::Envelope request = seal("/v1/feed", "tab-1", "{}");
    ASSERT_TRUE(connection.send(http_request("POST", "/v1/feed", text(request))));
    auto reply = connection.read_reply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->status, 200);
    // In HTTP/1.1 a connection stays open unless a header says otherwise, so a missing Connection
    // header means that it can be used again.
    EXPECT_FALSE(reply->header("Connection"));
  }
  // Two requests in one write: both are answered, in order.
  connection.send(http_request("GET", "/v1/ping") + http_request("OPTIONS", "/x"));
  EXPECT_EQ(connection.read_reply()->status, 200);
  EXPECT_EQ(connection.read_reply()->status, 204);
  // A 404 for a POST with a body that was never read closes the connection.
  connection.send(http_request("POST", "/v1/unknown", "{\"a\":1}"));
  auto refused = connection.read_reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 404);
  // The unread body bytes would otherwise be taken for the start of the next request.
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_TRUE(connection.closed_by_hub(std::chrono::seconds(10)));

  // A client that asks for the close gets it.
  HttpConnection once(port_);
  once.send(http_request("GET", "/v1/ping", "", {"Connection: close"}));
  EXPECT_EQ(once.read_reply()->header("Connection"), "close");
  EXPECT_TRUE(once.closed_by_hub(std::chrono::seconds(10)));
}

TEST_F(HubServiceTest, AMalformedHeadClosesTheConnectionWithoutReachingTheRouter) {
  // A line that is no request line, a header without a colon, and a target of 9001 characters.
  for (const std::string& head : {std::string("NOT HTTP\r\n\r\n"), std::string("GET / HTTP/1.1\r\nBad Header\r\n\r\n"),
                                 "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"}) {
    HttpConnection connection(port_);
    connection.send(head);
    EXPECT_TRUE(connection.closed_by_hub(std::chrono::seconds(10)));
  }
  // An unknown path counts as a request, but these heads do not: the counter moves only for
  // requests that were parsed.
  EXPECT_EQ(shared()->requests.load(), 0u);
}

// The hub on a clock that stands still, for the exact edges of the window.
class StillClockHubTest : public hub_test::RunningHubTest {
 protected:
  // The clock has to be in env_ before start(), since the hub takes its environment there.
  void SetUp() override {
    env_.clock = &clock_;
    start();
  }
  support::ManualClock clock_{1'700'000'000'000};
};

TEST_F(StillClockHubTest, TsExactly120000AwayPassesAnd120001IsRefusedWithTheHubsTime) {
  // The limit itself still passes on both sides. No reserve is needed as in the tests on the real
  // clock, because no time passes between sealing and checking.
  for (const std::int64_t offset : {std::int64_t{-120'000}, std::int64_t{120'000}}) {
    EXPECT_EQ(post("/v1/feed", text(seal("/v1/feed", "tab-1", "{}", offset))).status, 200) << offset;
  }
  for (const std::int64_t offset : {std::int64_t{-120'001}, std::int64_t{120'001}}) {
    const HttpReply reply = post("/v1/feed", text(seal("/v1/feed", "tab-1", "{}", offset)));
    EXPECT_EQ(reply.status, 401) << offset;
    // With the clock standing still the hub's time is known, so the whole body can be compared as
    // text.
    EXPECT_EQ(reply.body, R"({"error":"clock","hub_time":1700000000000})");
  }
}

TEST_F(StillClockHubTest, TheSealedReplyCarriesTheRequestsNonceAndTheHubsTime) {
  const lan_hub::Envelope request = seal("/v1/board", "kds-1", R"({"since":0})");
  const HttpReply reply = post("/v1/board", text(request));
  const Json board = open_reply("/v1/board", request, reply);
  ASSERT_TRUE(board.is_object()) << reply.body;
  EXPECT_EQ(board["re"], request.n);
  EXPECT_EQ(board["hub_time"], 1'700'000'000'000);
  // The envelope around the reply has a time of its own, also taken from the hub's clock, and its
  // d names the device that asked, not the hub.
  EXPECT_EQ(lan_hub::read_envelope(reply.body)->ts, 1'700'000'000'000);
  EXPECT_EQ(lan_hub::read_envelope(reply.body)->d, "kds-1");
}

TEST(RequestPathTest, CutsAtTheFirstQuestionMarkAndDecodesNothing) {
  // The second question mark belongs to the query, so a search from the end would give the wrong
  // path.
  EXPECT_EQ(lan_hub::request_path("/v1/ping?x=1?y"), "/v1/ping");
  EXPECT_EQ(lan_hub::request_path("/v1/ping"), "/v1/ping");
  EXPECT_EQ(lan_hub::request_path("?"), "");
  // %70 is an encoded p. It stays as it is, so such a path matches no route.
  EXPECT_EQ(lan_hub::request_path("/v1/%70ing"), "/v1/%70ing");
  // The flag behind the list of seen devices: the board route leaves it off, the other three
  // routes set it. find_route returns a null pointer for an unknown path, as the last line checks.
  EXPECT_EQ(lan_hub::find_route("/v1/board")->marks_seen, false);
  EXPECT_EQ(lan_hub::find_route("/v1/feed")->marks_seen, true);
  EXPECT_EQ(lan_hub::find_route("/v1/rpc")->marks_seen, true);
  EXPECT_EQ(lan_hub::find_route("/v1/watch")->marks_seen, true);
  EXPECT_EQ(lan_hub::find_route("/v1/rpc/"), nullptr);
}

}  // namespace
