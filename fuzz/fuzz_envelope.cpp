// The hub's envelopes. The first byte picks the mode:
// - even: the rest is a request body. What read_envelope accepts writes out
//   and reads back to the same four fields; an envelope that opens under the
//   fixed key re-seals and opens to the same plaintext.
// - odd: the rest is a device id and a plaintext (split at the first NUL),
//   sealed as a request, written, read and opened again; the plaintext must
//   come back, the answer label must not open it and any flipped bit must
//   make it fail.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace {

using lan_hub::Envelope;

constexpr std::string_view kPath = "/v1/bump";

const lan_hub::SecretKey& fixed_key() {
  static const lan_hub::SecretKey key = [] {
    std::array<std::uint8_t, lan_hub::kKeyLength> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return lan_hub::SecretKey(bytes);
  }();
  return key;
}

bool same(const Envelope& a, const Envelope& b) { return a.d == b.d && a.ts == b.ts && a.n == b.n && a.c == b.c; }

std::optional<Envelope> through_text(const Envelope& envelope) {
  return lan_hub::read_envelope(support::dump_compact(lan_hub::write_envelope(envelope)));
}

void check_body(std::string_view body) {
  auto envelope = lan_hub::read_envelope(body);
  if (!envelope) return;
  auto again = through_text(*envelope);
  fuzz::check(again && same(*again, *envelope), "an accepted envelope writes out and reads back the same");
  fuzz::check(lan_hub::envelope_text(*envelope) == support::dump_compact(lan_hub::write_envelope(*envelope)),
              "the envelope's text written straight is the text of its value");
  auto plain = lan_hub::open_envelope(fixed_key(), kPath, *envelope);
  if (!plain) return;
  auto resealed = lan_hub::seal_request(fixed_key(), kPath, envelope->d, envelope->ts, *plain);
  fuzz::check(lan_hub::open_envelope(fixed_key(), kPath, resealed) == plain, "a re-sealed request opens the same");
}

void check_seal(std::string_view rest) {
  const std::size_t cut = std::min(rest.find('\0'), rest.size());
  // Device ids reach the sealing side only from parsed JSON, so always as UTF-8.
  const std::string device = support::repair_utf8(rest.substr(0, cut));
  const std::string plain(rest.substr(std::min(cut + 1, rest.size())));
  const std::int64_t ts = static_cast<std::int64_t>(rest.size()) * 1'000'003 - 5'000'000;

  const Envelope sealed = lan_hub::seal_request(fixed_key(), kPath, device, ts, plain);
  auto read = through_text(sealed);
  fuzz::check(read && same(*read, sealed), "a sealed request writes out and reads back the same");
  fuzz::check(lan_hub::open_envelope(fixed_key(), kPath, *read) == plain, "a sealed request opens to its plaintext");
  fuzz::check(!lan_hub::open_answer(fixed_key(), kPath, *read), "a request never opens as an answer");
  fuzz::check(!lan_hub::open_envelope(fixed_key(), "/v1/feed", *read), "a request opens only for its path");

  Envelope moved = *read;
  moved.ts += 1;
  fuzz::check(!lan_hub::open_envelope(fixed_key(), kPath, moved), "the time stamp is bound to the ciphertext");
  auto bytes = support::base64_decode(read->c);
  fuzz::check(bytes.has_value(), "the ciphertext is Base64");
  (*bytes)[rest.size() % bytes->size()] ^= 0x01;
  Envelope tampered = *read;
  tampered.c = support::base64_encode(*bytes);
  fuzz::check(!lan_hub::open_envelope(fixed_key(), kPath, tampered), "a flipped bit fails to open");

  const Envelope answer = lan_hub::seal_envelope(fixed_key(), kPath, device, ts, plain);
  fuzz::check(lan_hub::open_answer(fixed_key(), kPath, answer) == plain, "a sealed answer opens to its plaintext");
  fuzz::check(!lan_hub::open_envelope(fixed_key(), kPath, answer), "an answer never opens as a request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_body(rest);
  } else {
    check_seal(rest);
  }
  return 0;
}
