/*
 * Covers the sealed messages between a device and the hub, from key derivation to the refusal of
 * repeats. Keys come from a fixed hub key, so derived values can be compared with constants, while
 * sealing draws a new nonce each time and is checked by opening the result again. The reading and
 * writing cases work on text alone and need no key. The replay cases pass the time in as a number,
 * so expiry is tested to the millisecond without waiting.
 */
#include "lan_hub/sealing/envelope.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>

#include "lan_hub/sealing/replay_cache.hpp"
#include "support/base64.hpp"
#include "support/hex.hpp"

namespace {

using lan_hub::Envelope;
using lan_hub::SecretKey;

// The bytes 0 to 31; the reference values below hold for this hub key only.
SecretKey counting_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return SecretKey(bytes);
}

TEST(EnvelopeTest, DerivesKeysAsHkdfSha256WithTheProtocolSalt) {
  const SecretKey hub = counting_key();
  // Reference values computed independently with HMAC-SHA256 (RFC 5869).
  EXPECT_EQ(support::hex_encode(lan_hub::derive_device_key(hub.bytes(), "tab-1").bytes()),
            "44c9c4ea118bc018962cdce1d6bf38cb55c3b659723a48a4870a1d4aedcd1036");
  EXPECT_EQ(support::hex_encode(lan_hub::request_key(hub, "/v1/board", "tab-1").bytes()),
            "b61ce1cd4b6b9e3168391f68f1a697b6103225d29cd21cf2292619afa5fc4895");
  // The feed path uses the device key as it is, while the board path above has a key of its own.
  EXPECT_EQ(lan_hub::request_key(hub, "/v1/feed", "tab-1"), lan_hub::derive_device_key(hub.bytes(), "tab-1"));
}

TEST(EnvelopeTest, AssociatedDataJoinsItsFiveFields) {
  EXPECT_EQ(lan_hub::aad_text("req", "/v1/feed", "tab-1", 1700000000123),
            "vureruru-aad|req|/v1/feed|tab-1|1700000000123");
  EXPECT_EQ(lan_hub::aad_text("res", "/v1/bump", "d", -5), "vureruru-aad|res|/v1/bump|d|-5");
  // The smallest ts has 19 digits and a sign, and must be printed in full.
  EXPECT_EQ(lan_hub::aad_text("res", "/v1/bump", "d", std::numeric_limits<std::int64_t>::min()),
            "vureruru-aad|res|/v1/bump|d|-9223372036854775808");
}

TEST(EnvelopeTest, ReadsTheObjectAndTheArrayForm) {
  // Keys may come in any order, and an unknown key is skipped together with its nested value.
  auto object = lan_hub::read_envelope(R"( {"x":[1,{}],"ts":-12,"c":"Yw==","n":"bg==","d":"tab"} )");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->d, "tab");
  EXPECT_EQ(object->ts, -12);
  EXPECT_EQ(object->n, "bg==");
  EXPECT_EQ(object->c, "Yw==");

  // A repeated unknown key does no harm; a repeated known key is refused in the next test.
  EXPECT_TRUE(lan_hub::read_envelope(R"({"x":1,"x":2,"ts":1,"c":"Yw==","n":"bg==","d":"tab"})"));

  // The array form goes by position: d, ts, n, c. The escape must be decoded, so d reads "tab",
  // and ts may be as large as an int64 can hold.
  auto array = lan_hub::read_envelope(R"(["t\u0061b", 9223372036854775807, "bg==", "Yw=="])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->d, "tab");
  EXPECT_EQ(array->ts, std::numeric_limits<std::int64_t>::max());
}

TEST(EnvelopeTest, RefusesWhatIsNoEnvelope) {
  for (const char* body : {R"({"d":"a","ts":1,"n":"b"})",                            // missing key
                           R"({"d":"a","ts":1,"n":"b","c":"c","d":"a"})",            // key twice
                           R"({"d":"a","ts":1.5,"n":"b","c":"c"})",                  // fraction
                           R"({"d":"a","ts":1e3,"n":"b","c":"c"})",                  // exponent
                           R"({"d":"a","ts":"1","n":"b","c":"c"})",                  // string
                           R"({"d":"a","ts":9223372036854775808,"n":"b","c":"c"})",  // above i64
                           R"({"d":1,"ts":1,"n":"b","c":"c"})",                      // d not a string
                           R"({"d":"a","ts":1,"n":null,"c":"c"})",                   // n null
                           R"(["a",1,"b","c","e"])",                                 // five elements
                           R"(["a",1,"b"])",                                         // three elements
                           R"({"d":"a","ts":1,"n":"b","c":"c"} x)",                  // trailing text
                           R"("abc")", "", "{"}) {
    EXPECT_FALSE(lan_hub::read_envelope(body)) << body;
  }
  // Two hundred arrays inside one another must come back as a plain refusal, however the reader
  // walks them.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(lan_hub::read_envelope(deep));
}

TEST(EnvelopeTest, WritesKeysInByteOrder) {
  // Envelope is filled in the order d, ts, n, c, but the text comes out as c, d, n, ts.
  EXPECT_EQ(support::dump_compact(lan_hub::write_envelope(Envelope{"tab", -3, "bg==", "Yw=="})),
            R"({"c":"Yw==","d":"tab","n":"bg==","ts":-3})");
}

TEST(EnvelopeTest, TheTextWrittenStraightIsTheValuesText) {
  // envelope_text must match the general JSON writer byte for byte. The cases take in a long c,
  // quotes, a backslash, control characters, U+2028, a lone 0xff byte that is not valid UTF-8, and
  // both ends of the ts range.
  const Envelope cases[] = {
      {"tab", -3, "bg==", "Yw=="},
      {"kds-1", 1700000000000, "AAECAwQFBgcICQoL", std::string(1400, 'Q')},
      {"q\"b\\s/\n\x01\x7f", std::numeric_limits<std::int64_t>::min(), "", ""},
      {"\xc3\xa9 \xe2\x80\xa8 \xff", std::numeric_limits<std::int64_t>::max(), "\t", "\x1f"},
  };
  for (const Envelope& envelope : cases) {
    EXPECT_EQ(lan_hub::envelope_text(envelope), support::dump_compact(lan_hub::write_envelope(envelope)))
        << envelope.d;
  }
}

TEST(EnvelopeTest, NonceIsExactlyTwelveBytesOfCanonicalBase64) {
  // Twelve bytes make 16 characters with no padding. Eleven bytes also make 16, the last being
  // "=", so the length of the text alone cannot decide.
  const std::string twelve = support::base64_encode(std::string(12, 'x'));
  EXPECT_TRUE(lan_hub::decode_nonce(twelve));
  EXPECT_FALSE(lan_hub::decode_nonce(support::base64_encode(std::string(11, 'x'))));
  EXPECT_FALSE(lan_hub::decode_nonce(support::base64_encode(std::string(13, 'x'))));
  // The right length, but characters outside the Base64 alphabet.
  EXPECT_FALSE(lan_hub::decode_nonce("!!!!!!!!!!!!!!!!"));
  // Fifteen good characters and a space: nothing may be trimmed or skipped.
  EXPECT_FALSE(lan_hub::decode_nonce(twelve.substr(0, 15) + " "));
}

TEST(EnvelopeTest, ClockWindowIsInclusiveAndOverflowFree) {
  constexpr std::int64_t now = 1'700'000'000'000;
  // The window is 120000 ms, two minutes, to either side, and the limit itself still counts as
  // inside.
  EXPECT_TRUE(lan_hub::within_clock_window(now + 120000, now));
  EXPECT_FALSE(lan_hub::within_clock_window(now + 120001, now));
  EXPECT_TRUE(lan_hub::within_clock_window(now - 120000, now));
  EXPECT_FALSE(lan_hub::within_clock_window(now - 120001, now));
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The distance between these values does not fit an int64, so a plain subtraction would
  // overflow, which is undefined for signed numbers. Even 0 minus the smallest value is one more
  // than the largest.
  EXPECT_FALSE(lan_hub::within_clock_window(min, now));
  EXPECT_FALSE(lan_hub::within_clock_window(min, 0));
  EXPECT_FALSE(lan_hub::within_clock_window(max, min));
  // Exactly 120000 apart at the very top of the range, so a true answer must also be reached
  // without adding the window to the larger value.
  EXPECT_TRUE(lan_hub::within_clock_window(max, max - 120000));
}

TEST(EnvelopeTest, AnswerCarriesTheRequestsDeviceAndItsOwnTime) {
  const SecretKey key = lan_hub::derive_device_key(counting_key().bytes(), "tab-1");
  const Envelope answer = lan_hub::seal_envelope(key, "/v1/feed", "tab-1", 77, R"({"ok":true})");
  EXPECT_EQ(answer.d, "tab-1");
  EXPECT_EQ(answer.ts, 77);
  // Twelve nonce bytes make 16 Base64 characters.
  EXPECT_EQ(answer.n.size(), 16u);
  // c holds the ciphertext, as long as the 11-byte plaintext, followed by the 16-byte tag.
  EXPECT_EQ(support::base64_decode(answer.c)->size(), 11u + 16u);
  EXPECT_EQ(lan_hub::open_answer(key, "/v1/feed", answer), R"({"ok":true})");
  // An answer sent back as a request does not open: its label is "res".
  EXPECT_FALSE(lan_hub::open_envelope(key, "/v1/feed", answer));
  // Two answers never share a nonce.
  EXPECT_NE(lan_hub::seal_envelope(key, "/v1/feed", "tab-1", 77, "x").n,
            lan_hub::seal_envelope(key, "/v1/feed", "tab-1", 77, "x").n);
}

TEST(EnvelopeTest, AnswerNoncesNeverRepeatAcrossBatchesOrAFork) {
  const SecretKey key = lan_hub::derive_device_key(counting_key().bytes(), "tab-1");
  auto nonce = [&] { return lan_hub::seal_envelope(key, "/v1/feed", "tab-1", 77, "x").n; };
  std::set<std::string> seen;
  // Two hundred draws in a row, so a repeat at the point where one batch of nonces gives way to
  // the next would show up here.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen.insert(nonce()).second) << i;

  // The child would otherwise hand out the very nonce the parent hands out next.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends its nonce through the pipe and leaves by _exit, so it neither goes on with the
  // remaining tests nor flushes output buffers copied from the parent.
  if (child == 0) {
    const std::string n = nonce();
    const bool written = ::write(pipe_fds[1], n.data(), n.size()) == static_cast<ssize_t>(n.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // Drawn after the fork, so parent and child both start from the same copied state; a nonce drawn
  // before it would prove nothing.
  const std::string mine = nonce();
  char buffer[64];
  // The nonce is 16 characters, which a pipe passes on in one piece, so a single read gets it
  // whole.
  const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 0 means the child wrote its whole nonce, so the comparison below is not made with a
  // part of one.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(buffer, static_cast<std::size_t>(got)), mine);
}

TEST(EnvelopeTest, OpensARequestAndRefusesEveryTamperedPart) {
  const SecretKey hub = counting_key();
  const SecretKey key = lan_hub::request_key(hub, "/v1/feed", "tab-1");
  const Envelope request = lan_hub::seal_request(key, "/v1/feed", "tab-1", 1000, R"({"since":30})");
  EXPECT_EQ(lan_hub::open_envelope(key, "/v1/feed", request), R"({"since":30})");

  // Changes one bit of the last byte, which in c belongs to the tag. The bytes are encoded again
  // afterwards, so the text stays valid Base64 and the refusal has to come from the tag check.
  auto flip_last = [](std::string b64) {
    auto bytes = *support::base64_decode(b64);
    bytes.back() ^= 1;
    return support::base64_encode(bytes);
  };
  // The same for the first byte: the start of the nonce, or of the ciphertext when used on c.
  auto flip_first = [](std::string b64) {
    auto bytes = *support::base64_decode(b64);
    bytes.front() ^= 1;
    return support::base64_encode(bytes);
  };
  struct Case {
    const char* what;
    Envelope envelope;
    std::string path;
  };
  // Each case changes one thing in a request that has just opened. The path, device and ts are not
  // encrypted; they are refused because the associated data covers them.
  std::vector<Case> cases{
      {"path", request, "/v1/bump"},
      {"device", Envelope{"tab-2", request.ts, request.n, request.c}, "/v1/feed"},
      {"ts", Envelope{request.d, request.ts + 1, request.n, request.c}, "/v1/feed"},
      {"nonce", Envelope{request.d, request.ts, flip_first(request.n), request.c}, "/v1/feed"},
      {"tag", Envelope{request.d, request.ts, request.n, flip_last(request.c)}, "/v1/feed"},
      {"ciphertext", Envelope{request.d, request.ts, request.n, flip_first(request.c)}, "/v1/feed"},
      {"c without padding", Envelope{request.d, request.ts, request.n, request.c.substr(0, request.c.find('='))},
       "/v1/feed"},
      {"c shorter than a tag", Envelope{request.d, request.ts, request.n, support::base64_encode(std::string(15, 'x'))},
       "/v1/feed"},
      {"nonce of 11 bytes", Envelope{request.d, request.ts, support::base64_encode(std::string(11, 'x')), request.c},
       "/v1/feed"},
  };
  // The plaintext is 12 bytes, so c is 12 + 16 = 28 bytes, one more than a multiple of three, and
  // ends in "==". With no padding to cut off, the case "c without padding" would be the good
  // request itself.
  ASSERT_NE(request.c.find('='), std::string::npos) << "the plaintext length must leave padding";
  for (const Case& c : cases) EXPECT_FALSE(lan_hub::open_envelope(key, c.path, c.envelope)) << c.what;

  // The label is part of the associated data, and the board path needs the board key.
  EXPECT_FALSE(lan_hub::open_answer(key, "/v1/feed", request));
  // Sealed with the device key but sent to the board path, where the hub opens with the board key.
  const Envelope to_board = lan_hub::seal_request(key, "/v1/board", "tab-1", 1000, "{}");
  EXPECT_FALSE(lan_hub::open_envelope(lan_hub::request_key(hub, "/v1/board", "tab-1"), "/v1/board", to_board));
  const SecretKey board_key = lan_hub::request_key(hub, "/v1/board", "tab-1");
  // The other way round: the board key is no use on the feed path.
  const Envelope board_sealed_feed = lan_hub::seal_request(board_key, "/v1/feed", "tab-1", 1000, "{}");
  EXPECT_FALSE(lan_hub::open_envelope(key, "/v1/feed", board_sealed_feed));
}

TEST(ReplayCacheTest, RemembersAPairForItsLifeAndNotOneMillisecondLonger) {
  lan_hub::ReplayCache cache;
  const lan_hub::Nonce nonce{1, 2, 3};
  constexpr std::int64_t t = 1'000'000;
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", nonce, t), lan_hub::ReplayCheck::Fresh);
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", nonce, t + 1000), lan_hub::ReplayCheck::Replay);
  // The same nonce from another device is another pair.
  EXPECT_EQ(lan_hub::check_replay(cache, "till", nonce, t), lan_hub::ReplayCheck::Fresh);
  // A pair lives 241000 ms, the last one included. An envelope stamped 120000 ms ahead stays
  // within the clock window until 240000 ms after it was first seen, so its pair must outlive
  // that.
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", nonce, t + 241000), lan_hub::ReplayCheck::Replay);
  // The replays seen in between did not extend the life: counted from the one at t + 1000, the
  // pair would still be remembered here.
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", nonce, t + 241001), lan_hub::ReplayCheck::Fresh);
}

TEST(ReplayCacheTest, AFullCacheRefusesNewPairsButStillTellsReplays) {
  lan_hub::ReplayCache cache;
  constexpr std::int64_t t = 5'000'000;
  lan_hub::Nonce nonce{};
  for (std::uint32_t i = 0; i < lan_hub::kReplayCapacity; ++i) {
    // The counter goes into the first four bytes and the rest stay zero, so each pass makes a new
    // nonce. After the loop, nonce still holds the last one used.
    std::memcpy(nonce.data(), &i, sizeof i);
    ASSERT_EQ(lan_hub::check_replay(cache, "tab", nonce, t), lan_hub::ReplayCheck::Fresh);
  }
  // A known pair is looked up before room is checked, so a full cache still answers Replay and not
  // Full.
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", nonce, t + 1), lan_hub::ReplayCheck::Replay);
  // The fifth byte is not zero, so the loop cannot have used this nonce.
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", lan_hub::Nonce{9, 9, 9, 9, 9}, t + 1), lan_hub::ReplayCheck::Full);
  EXPECT_EQ(cache.index.size(), lan_hub::kReplayCapacity);
  // Once the entries expire there is room again.
  EXPECT_EQ(lan_hub::check_replay(cache, "tab", lan_hub::Nonce{9, 9, 9, 9, 9}, t + 241001),
            lan_hub::ReplayCheck::Fresh);
  // The index and the order list must shrink together; only the new pair is left in both.
  EXPECT_EQ(cache.index.size(), 1u);
  EXPECT_EQ(cache.order.size(), 1u);
}

TEST(ReplayCacheTest, StopsAtTheFirstLiveEntryEvenWhenOlderOnesFollow) {
  lan_hub::ReplayCache cache;
  EXPECT_EQ(lan_hub::check_replay(cache, "a", lan_hub::Nonce{1}, 10'000'000), lan_hub::ReplayCheck::Fresh);
  // The clock went back: this entry expires earlier but sits behind.
  EXPECT_EQ(lan_hub::check_replay(cache, "b", lan_hub::Nonce{2}, 1'000'000), lan_hub::ReplayCheck::Fresh);
  // By now "b" has expired, at 1,241,000, but it sits behind "a", which lives until 10,241,000.
  // Clearing stops at "a", so all three stay.
  EXPECT_EQ(lan_hub::check_replay(cache, "c", lan_hub::Nonce{3}, 2'000'000), lan_hub::ReplayCheck::Fresh);
  EXPECT_EQ(cache.order.size(), 3u);
  // An expired pair that has not been cleared still counts as a replay: the cache may remember for
  // too long, but not too briefly.
  EXPECT_EQ(lan_hub::check_replay(cache, "b", lan_hub::Nonce{2}, 2'000'000), lan_hub::ReplayCheck::Replay);
}

TEST(ReplayCacheTest, ExpiryNearTheEndOfTimeDoesNotWrap) {
  lan_hub::ReplayCache cache;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(lan_hub::check_replay(cache, "a", lan_hub::Nonce{1}, max - 5), lan_hub::ReplayCheck::Fresh);
  // Adding 241000 to max - 5 would pass the end of the range. An expiry wrapped to a negative
  // number would look long past, and the repeat would be taken as Fresh.
  EXPECT_EQ(lan_hub::check_replay(cache, "a", lan_hub::Nonce{1}, max), lan_hub::ReplayCheck::Replay);
}

}  // namespace
