/*
 * Parses and writes envelopes, derives per-device keys and runs AES-256-GCM for both directions of
 * an exchange. A caller reads the body, obtains the key for its path and device, then opens the
 * envelope; the clock check is a separate call that opening does not make. Requests and answers
 * share open_labelled and seal_labelled and differ in the label bound into the tag. Calls share
 * the fetched algorithms, the fork counter and, within a thread, a batch of nonces.
 */
#include "lan_hub/sealing/envelope.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

#include "framework/core/fault.hpp"
#include "lan_hub/hub_time.hpp"
#include "support/base64.hpp"
#include "support/json_record.hpp"

namespace lan_hub {

constexpr auto json_record(std::type_identity<Envelope>) {
  using support::required_field;
  return support::record_table("Envelope", required_field("d", &Envelope::d), required_field("ts", &Envelope::ts),
                               required_field("n", &Envelope::n), required_field("c", &Envelope::c));
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_cipher_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) fw::raise_fault("out of memory for a cipher context");
  return ctx;
}

// Fetched once: the algorithm objects are immutable and shared by all threads.
EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) fw::raise_fault("HKDF is not available");
  return kdf;
}

const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) fw::raise_fault("AES-256-GCM is not available");
  return cipher;
}

// Bumped in the child of every fork, so that a child never hands out a nonce
// its parent drew.
std::atomic<unsigned> fork_generation{0};

// Relaxed order is enough: the child starts with the forking thread alone, which runs this handler
// before fork returns to it.
void note_fork() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// A fresh random nonce for an answer. One draw from the library's generator
// costs about as much as sealing a whole answer, so each thread draws a
// batch and hands it out a nonce at a time. Nonces are public; they only
// have to be unique, which the fork check keeps across processes too.
Nonce fresh_nonce() {
  static const bool watching_forks = pthread_atfork(nullptr, nullptr, &note_fork) == 0;
  constexpr std::size_t kBatch = 32;
  struct Batch {
    std::array<std::uint8_t, kNonceLength * kBatch> bytes{};
    std::size_t next = kBatch;
    unsigned generation = 0;
  };
  thread_local Batch batch;
  const unsigned generation = fork_generation.load(std::memory_order_relaxed);
  // Redraws when the batch is spent, when it was copied from a parent (generation 0 in the batch,
  // 1 in the counter), or on every call if the fork handler could not be registered.
  if (batch.next == kBatch || batch.generation != generation || !watching_forks) {
    if (RAND_bytes(batch.bytes.data(), static_cast<int>(batch.bytes.size())) != 1) {
      fw::raise_fault("the random source failed");
    }
    // Set after a successful draw, so a failed one leaves the test above true for the next call.
    batch.next = 0;
    batch.generation = generation;
  }
  Nonce nonce;
  // With 12-byte nonces, next == 3 copies bytes 36 to 47 of the 384.
  std::copy_n(batch.bytes.begin() + static_cast<std::ptrdiff_t>(batch.next * kNonceLength), kNonceLength,
              nonce.begin());
  ++batch.next;
  return nonce;
}

}  // namespace

std::optional<Envelope> read_envelope(std::string_view body) {
  auto envelope = support::read_json_text<Envelope>(body);
  if (!envelope) return std::nullopt;
  return std::move(*envelope);
}

support::Json write_envelope(const Envelope& envelope) { return support::to_json(envelope); }

std::string envelope_text(const Envelope& envelope) {
  std::string out;
  // 48 is 28 bytes of keys, quotes and punctuation plus the 20 characters of the longest ts;
  // escapes may still make the string grow.
  out.reserve(envelope.c.size() + envelope.n.size() + envelope.d.size() + 48);
  // The keys are spelled out, so a change to json_record's fields has to be repeated here.
  out += R"({"c":)";
  support::append_json_string(out, envelope.c);
  out += R"(,"d":)";
  support::append_json_string(out, envelope.d);
  out += R"(,"n":)";
  support::append_json_string(out, envelope.n);
  out += R"(,"ts":)";
  out += std::to_string(envelope.ts);
  out += '}';
  return out;
}

std::optional<Nonce> decode_nonce(std::string_view text) {
  auto bytes = support::base64_decode(text);
  if (!bytes || bytes->size() != kNonceLength) return std::nullopt;
  Nonce nonce;
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  return nonce;
}

SecretKey derive_device_key(std::span<const std::uint8_t, kKeyLength> key, std::string_view info) {
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(hkdf()), &EVP_KDF_CTX_free);
  if (!ctx) fw::raise_fault("out of memory for a key derivation");
  char digest[] = "SHA256";
  // The entries point at the caller's key and info without copying them, so both must live until
  // EVP_KDF_derive returns. The casts satisfy the constructors' signatures; deriving only reads
  // these buffers.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kKdfSalt.data()), kKdfSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretKey out;
  if (EVP_KDF_derive(ctx.get(), out.data(), kKeyLength, params) != 1) fw::raise_fault("key derivation failed");
  return out;
}

// An exact match: "/v1/board/" or a query after the path selects the device key.
bool is_board_path(std::string_view path) noexcept { return path == kBoardPath; }

SecretKey request_key(const SecretKey& hub_key, std::string_view path, std::string_view device) {
  // The board takes two steps, hub key to board key to device, so a device's board key differs
  // from its key for other paths. The intermediate key is wiped on leaving the scope.
  if (is_board_path(path)) {
    const SecretKey board_key = derive_device_key(hub_key.bytes(), kBoardLabel);
    return derive_device_key(board_key.bytes(), device);
  }
  return derive_device_key(hub_key.bytes(), device);
}

// Both ends must build this text byte for byte alike, or the tag fails. Label "req", path
// "/v1/board", device "a7" and ts 5 give the prefix followed by "|req|/v1/board|a7|5".
std::string aad_text(std::string_view label, std::string_view path, std::string_view device, std::int64_t ts) {
  std::string out;
  out.reserve(kAadPrefix.size() + label.size() + path.size() + device.size() + 24);
  out += kAadPrefix;
  out += '|';
  out += label;
  out += '|';
  out += path;
  out += '|';
  out += device;
  out += '|';
  out += std::to_string(ts);
  return out;
}

namespace {

// Device id and timestamp are taken from the envelope as claimed and proved by the tag: changing
// either, or using another path, label or key, makes the final step fail.
std::optional<std::string> open_labelled(std::string_view label, const SecretKey& key, std::string_view path,
                                         const Envelope& envelope) {
  auto nonce = decode_nonce(envelope.n);
  if (!nonce) return std::nullopt;
  auto sealed = support::base64_decode(envelope.c);
  // Shorter input would make the subtraction below wrap. Exactly kTagLength bytes is accepted and
  // means an empty plaintext.
  if (!sealed || sealed->size() < kTagLength) return std::nullopt;
  const std::size_t length = sealed->size() - kTagLength;
  const std::string aad = aad_text(label, path, envelope.d, envelope.ts);

  CipherContext ctx = new_cipher_context();
  std::string plain(length, '\0');
  int produced = 0;
  // The order matters: key and nonce, associated data (null output), ciphertext, then the expected
  // tag before the final step. The second update overwrites produced, which then counts plaintext
  // bytes alone.
  bool ok =
      EVP_DecryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce->data(), nullptr) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &produced, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &produced, sealed->data(),
                        static_cast<int>(length)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), sealed->data() + length) == 1;
  int tail = 0;
  // The library compares the tag in constant time; the plaintext is handed
  // out only when it matched.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + produced, &tail) == 1;
  if (!ok) {
    // The buffer may already hold decrypted but unverified bytes, so it is wiped before its memory
    // is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

Envelope seal_labelled(std::string_view label, const SecretKey& key, std::string_view path, std::string_view device,
                       std::int64_t ts, std::string_view plaintext) {
  const Nonce nonce = fresh_nonce();
  const std::string aad = aad_text(label, path, device, ts);

  CipherContext ctx = new_cipher_context();
  std::vector<std::uint8_t> sealed(plaintext.size() + kTagLength);
  int produced = 0;
  int tail = 0;
  // The tag exists only after the final step, so it is fetched last. It lands right behind the
  // ciphertext, which in GCM is as long as the plaintext; open_labelled splits the two at that
  // point.
  const bool ok =
      EVP_EncryptInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &produced, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), sealed.data(), &produced, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), sealed.data() + produced, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          sealed.data() + plaintext.size()) == 1;
  if (!ok) fw::raise_fault("sealing an answer failed");
  return Envelope{std::string(device), ts, support::base64_encode(nonce), support::base64_encode(sealed)};
}

}  // namespace

std::optional<std::string> open_envelope(const SecretKey& key, std::string_view path, const Envelope& envelope) {
  return open_labelled(kRequestLabel, key, path, envelope);
}

Envelope seal_envelope(const SecretKey& key, std::string_view path, std::string_view device, std::int64_t ts,
                       std::string_view plaintext) {
  return seal_labelled(kAnswerLabel, key, path, device, ts, plaintext);
}

// Pairs with open_envelope, as seal_envelope pairs with open_answer. Crossing the pairs fails on
// the label, so an answer sent back as a request does not open.
Envelope seal_request(const SecretKey& key, std::string_view path, std::string_view device, std::int64_t ts,
                      std::string_view plaintext) {
  return seal_labelled(kRequestLabel, key, path, device, ts, plaintext);
}

std::optional<std::string> open_answer(const SecretKey& key, std::string_view path, const Envelope& envelope) {
  return open_labelled(kAnswerLabel, key, path, envelope);
}

// The window reaches both ways: a distance of 120000 passes, 120001 does not. A request stamped
// 120000 ahead therefore stays acceptable for 240000 ms.
bool within_clock_window(std::int64_t ts, std::int64_t now) noexcept {
  return ms_distance(ts, now) <= static_cast<std::uint64_t>(kClockWindowMs);
}

}  // namespace lan_hub
