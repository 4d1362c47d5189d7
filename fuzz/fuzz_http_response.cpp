// What a server sends the page's HTTP client: libcurl's reading of heads and
// framing and the client's decoding of bodies, driven by the page's steps,
// over loopback. A server on 127.0.0.1 answers the request with the bytes
// the input gives; a second one on 127.0.0.2 answers "ok" properly and is
// asked after every input.
//
// The input:
// - byte 0, flags: bit 0 set is the well-formed mode (else raw); bit 1
//   keeps the connection open after the answer, and a second request to the
//   same server follows ("ok2", properly); bits 2-3 are 2 to cancel before
//   the send, 3 to cancel while the head waits (once the server has the
//   request), else the send waits for its answer.
// - byte 1: n = byte % 8 steps follow, a byte each: bits 0-1 the kind (0 a
//   read, 1 a late read: once the server has sent all it will, 2 a cancel,
//   3 a read and a cancel while it waits), bits 2-7 i the size of a read:
//   2^(i % 21) + i / 21 - 1, at least 1 and at most 1 MiB. After them the
//   body is read to its end in reads of 1 MiB.
// - raw mode: the rest is what the server sends, where "~~p" pauses (3 ms,
//   20 times at most) and "~~c" cuts (closes the connection there). After
//   it the server closes; with keep, it closes only once the connection is
//   idle for 20 ms while the first request goes on.
// - well-formed mode: the harness builds the answer from these bytes, in
//   order, and knows the body it must decode to: the status; the reason
//   phrase; interim heads (bit 0: 100, bit 1: 103) and the blanks after
//   "HTTP/1.1" in every status line (bits 2-7 % 3: a space, two, a space
//   and a tab); n = byte % 4 header
//   lines, each a byte (the name, and blanks before and after the value)
//   then a length byte (% 24) and the value's bytes; the framing (bits 0-1
//   % 3: Content-Length, chunked, closed; bit 2 chunk extensions, bit 3 a
//   trailer, bit 4 hex in upper case); the chunk size; the content coding
//   (a table of single codings, unknown ones and chains); the compression
//   level (% 10); a split of the body in two, each part compressed on its
//   own by the coding applied first (at the fraction byte / 256; 0: no
//   split): gzip members that are one body, or a deflate stream followed by
//   another, which is refused; the fault
//   (% 8: 3 the connection closes early, at the position's fraction of the
//   framed body; 4 a chunk size that cannot be read, the position choosing
//   the chunk and bits 3-4 the size; 5 the coded stream cut, 6 sixty of its
//   bytes zeroed, 7 a bit of it turned, at the position counted from the
//   stream's end; else none); the position (two bytes); pauses (% 4, spread
//   evenly); the body's length (two bytes, times 4; 0 takes the bytes as
//   they are); then the bytes the body repeats.
//
// Properties: every step is answered once, in time, in the shape its kind
// has; a read not done has the size asked; nothing but "no request with the
// id N" answers a step after `done`, an error or a cancel; "the request was
// canceled" answers only when a cancel was made; the client keeps no request
// after an input, and the other host answers "ok". In the well-formed mode
// the head is the one sent, and the body reaches `done` exactly when the
// framing and the coding say it is whole, with the decoded bytes.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "framework/http/http_client.hpp"
#include "fuzz_check.hpp"
#include "scripted_http_server.hpp"

namespace {

using fuzz::Script;
using fuzz::ScriptStep;
using fw::Json;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kClientTimeout{2};
// Any answer comes within the client's time-out; past this one it never will.
constexpr auto kAnswerWait = kClientTimeout + std::chrono::seconds(3);
constexpr std::string_view kOwner = "main";
constexpr std::string_view kCanceled = "the request was canceled";
constexpr std::size_t kMaxRead = 1024 * 1024;
constexpr std::size_t kMaxPauses = 20;
constexpr milliseconds kRawIdle{20};
// A body and its framing stay below the client's read-ahead, so the server
// never waits for a read to finish its answer.
constexpr std::size_t kMaxBody = 200'000;
constexpr std::size_t kMaxChunks = 2000;

class Input {
 public:
  Input(const unsigned char* data, std::size_t size) : bytes_(fuzz::as_text(data, size)) {}
  // The next byte; 0 once the input is used up.
  unsigned byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<unsigned char>(bytes_[0]);
    bytes_.remove_prefix(1);
    return b;
  }
  unsigned two_bytes() {
    const unsigned high = byte();
    return (high << 8) | byte();
  }
  std::string_view take(std::size_t n) {
    const std::string_view out = bytes_.substr(0, n);
    bytes_.remove_prefix(out.size());
    return out;
  }
  std::string_view rest() { return std::exchange(bytes_, {}); }

 private:
  std::string_view bytes_;
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// ---- codings: the encoder, and a decoder of whole bodies -------------------

// `data` compressed: `window_bits` 31 writes gzip, 15 the zlib format, -15 raw deflate.
std::string compressed(std::string_view data, int window_bits, int level) {
  z_stream z{};
  fuzz::check(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK, "zlib starts");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  fuzz::check(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib compresses");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Inflated {
  std::string out;
  std::size_t used = 0;  // bytes of the input up to the stream's end
};

// One stream from the front of `in`; none when it breaks or does not end.
std::optional<Inflated> inflate_one(std::string_view in, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  Inflated result;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status == Z_OK) {
    char buffer[16384];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    result.out.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
  }
  result.used = in.size() - z.avail_in;
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return result;
}

// One layer taken off: every gzip member in turn (zero bytes after a member,
// to the end, are padding), or one deflate stream (the zlib format, or raw
// deflate when the first two bytes are no zlib header) and only zero bytes
// after it, as padding; none when it breaks, does not end or is followed by
// anything else. An empty layer is empty.
std::optional<std::string> undo(std::string_view wire, bool gzip) {
  if (!gzip) {
    if (wire.empty()) return std::string();
    const bool zlib_format =
        wire.size() >= 2 && (wire[0] & 0x0f) == Z_DEFLATED && (static_cast<unsigned char>(wire[0]) >> 4) <= 7 &&
        ((static_cast<unsigned char>(wire[0]) << 8) | static_cast<unsigned char>(wire[1])) % 31 == 0;
    auto one = inflate_one(wire, zlib_format ? 15 : -15);
    if (!one || wire.substr(one->used).find_first_not_of('\0') != std::string_view::npos) return std::nullopt;
    return std::move(one->out);
  }
  std::string out;
  for (bool first = true; !wire.empty(); first = false) {
    if (!first && wire.find_first_not_of('\0') == std::string_view::npos) break;
    auto member = inflate_one(wire, 31);
    if (!member) return std::nullopt;
    out += member->out;
    wire.remove_prefix(member->used);
  }
  return out;
}

// The body the client hands on for `wire` under these Content-Encoding
// lines; none when it must refuse it. The lines together are one list
// (split at commas, blanks and empty elements left out): a list of gzip,
// x-gzip, deflate and identity alone, of five layers to take off at most,
// is decoded last applied first; any other list passes as it came.
std::optional<std::string> decoded_body(const std::vector<std::string>& coding_lines, std::string_view wire) {
  std::vector<bool> layers;  // gzip or deflate, first applied first
  for (const std::string& line : coding_lines) {
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      const std::string coding = fuzz::ascii_upper(trimmed(std::string_view(line).substr(at, comma - at)));
      at = comma + 1;
      if (coding.empty() || coding == "IDENTITY") continue;
      if (coding != "GZIP" && coding != "X-GZIP" && coding != "DEFLATE") return std::string(wire);
      layers.push_back(coding != "DEFLATE");
    }
  }
  if (layers.size() > 5) return std::string(wire);
  std::string body(wire);
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    auto undone = undo(body, *layer);
    if (!undone) return std::nullopt;
    body = std::move(*undone);
  }
  return body;
}

// ---- the answers the server sends ------------------------------------------

struct Coding {
  std::vector<std::string> lines;  // of Content-Encoding, as sent
  std::vector<int> layers;         // window bits of each compression, first applied first
};

const std::array<Coding, 13>& codings() {
  static const std::array<Coding, 13> table{{
      {{}, {}},
      {{"gzip"}, {31}},
      {{"x-gzip"}, {31}},
      {{"deflate"}, {15}},
      {{"deflate"}, {-15}},
      {{" GZip\t"}, {31}},
      {{"identity"}, {}},
      {{"br"}, {}},
      {{"gzip, deflate"}, {31, 15}},
      {{"gzip", "gzip"}, {31, 31}},
      {{"gzip", "deflate"}, {31, 15}},
      {{"gzip, gzip"}, {31, 31}},
      {{"deflate, gzip"}, {15, 31}},
  }};
  return table;
}

constexpr std::array<int, 12> kStatuses{200, 200, 201, 202, 203, 206, 299, 400, 404, 410, 500, 503};
constexpr std::array<std::string_view, 3> kVersions{"HTTP/1.1 ", "HTTP/1.1  ", "HTTP/1.1 \t"};
constexpr std::array<std::string_view, 6> kReasons{"OK", "", "Fine", "Not Found", "Some reason, with spaces", "x"};
constexpr std::array<std::string_view, 8> kHeaderNames{"X-Fuzz", "Content-Type", "Cache-Control", "Link",
                                                       "ETag",   "Location",     "Vary",          "X-Empty"};
constexpr std::array<std::string_view, 4> kBlanks{"", " ", "\t", " \t "};
constexpr std::array<std::size_t, 8> kChunkSizes{1, 7, 100, 1000, 4096, 65536, 100'000, kMaxBody};
constexpr std::array<std::string_view, 3> kBadChunkSizes{"zz", "-5", "ffffffffffffffffff"};

struct Expected {
  int status = 0;
  std::string reason;
  bool reason_known = true;
  Json headers = Json::array();
  std::optional<std::string> body;  // none: the body is broken and never reaches `done`
  // For a body broken by a cut: the body whose front the bytes read are.
  std::optional<std::string> intact;
};

struct Built {
  Script script;
  Expected expected;
};

enum Fault : unsigned { kCutConnection = 3, kBadChunkSize, kCutStream, kZeroed, kTurnedBit };

std::string hex(std::size_t n, bool upper) {
  char text[20];
  std::snprintf(text, sizeof text, upper ? "%zX" : "%zx", n);
  return text;
}

// The head up to its blank line: interim heads, the status line and the
// input's header lines, and what the client must answer of them.
std::string head_of(Input& in, Expected& e) {
  e.status = kStatuses[in.byte() % kStatuses.size()];
  e.reason = kReasons[in.byte() % kReasons.size()];
  const unsigned interim = in.byte();
  // libcurl reads the status after any blanks; the reason is then unsure.
  const std::string version(kVersions[(interim >> 2) % kVersions.size()]);
  e.reason_known = version == kVersions[0];
  std::string head;
  if ((interim & 1) != 0) head += version + "100 Continue\r\n\r\n";
  if ((interim & 2) != 0) head += version + "103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  head += version + std::to_string(e.status) + " " + e.reason + "\r\n";
  for (unsigned count = in.byte() % 4; count > 0; --count) {
    const unsigned spelling = in.byte();
    std::string value(kBlanks[(spelling >> 3) % 4]);
    for (char c : in.take(in.byte() % 24)) value += static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    value += kBlanks[(spelling >> 5) % 4];
    head += std::string(kHeaderNames[spelling % kHeaderNames.size()]) + ":" + value + "\r\n";
    e.headers.push_back(Json::array({kHeaderNames[spelling % kHeaderNames.size()], trimmed(value)}));
  }
  return head;
}

// Breaks the coded stream at `position` counted from its end.
void break_stream(std::string& stream, unsigned fault, unsigned position) {
  if (stream.empty()) return;
  const std::size_t at = stream.size() - 1 - position % stream.size();
  if (fault == kCutStream) stream.resize(at);
  if (fault == kZeroed) std::fill(stream.begin() + at, stream.begin() + std::min(at + 60, stream.size()), '\0');
  if (fault == kTurnedBit) stream[at] = static_cast<char>(stream[at] ^ 1);
}

// The chunked form of `body` (`options` as the framing byte has them), with
// the fault the fault byte asks for: a cut before the last chunk, at the
// fraction `position` / 65536 of the way there, or a size that cannot be
// read in the chunk `position` picks. True when the fault breaks the body.
bool chunk(std::string_view body, std::size_t size, unsigned options, unsigned fault_byte, unsigned position,
           std::string& out) {
  const std::string extension = (options & 4) != 0 ? ";ext=1" : "";
  std::vector<std::size_t> size_at;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string_view piece = body.substr(at, size);
    size_at.push_back(out.size());
    out += hex(piece.size(), (options & 16) != 0) + extension + "\r\n";
    out += piece;
    out += "\r\n";
  }
  const std::size_t last_at = out.size();
  size_at.push_back(last_at);
  out += "0" + extension + "\r\n";
  if ((options & 8) != 0) out += "X-Trailer: 1\r\n";
  out += "\r\n";
  if (fault_byte % 8 == kCutConnection && last_at > 0) {
    out.resize(last_at * position / 65536);
    return true;
  }
  if (fault_byte % 8 == kBadChunkSize) {
    const std::size_t at = size_at[position % size_at.size()];
    out.replace(at, out.find_first_not_of("0123456789abcdefABCDEF", at) - at,
                kBadChunkSizes[(fault_byte >> 3) % kBadChunkSizes.size()]);
    return true;
  }
  return false;
}

Built build_well_formed(Input& in, bool keep) {
  Built built;
  Expected& e = built.expected;
  std::string head = head_of(in, e);
  auto add_header = [&](std::string_view name, const std::string& value) {
    head += std::string(name) + ": " + value + "\r\n";
    e.headers.push_back(Json::array({name, trimmed(value)}));
  };
  const unsigned framing = in.byte();
  const unsigned framing_kind = (framing & 3) % 3;
  const std::size_t chunk_choice = kChunkSizes[in.byte() % kChunkSizes.size()];
  const Coding& coding = codings()[in.byte() % codings().size()];
  const int level = static_cast<int>(in.byte() % 10);
  const unsigned split = in.byte();
  const unsigned fault_byte = in.byte();
  const unsigned fault = fault_byte % 8;
  const unsigned position = in.two_bytes();
  const unsigned pauses = in.byte() % 4;
  const std::size_t length = std::min<std::size_t>(in.two_bytes() * std::size_t{4}, kMaxBody);
  const std::string_view source = in.rest();
  std::string body(source.substr(0, kMaxBody));
  if (length > 0 && !source.empty()) {
    body.clear();
    while (body.size() < length) body += source.substr(0, length - body.size());
  }

  std::string stream = body;
  const bool two_parts = split != 0 && !coding.layers.empty();
  for (std::size_t i = 0; i < coding.layers.size(); ++i) {
    if (i == 0 && two_parts) {
      const std::size_t at = body.size() * split / 256;
      stream = compressed(std::string_view(body).substr(0, at), coding.layers[0], level) +
               compressed(std::string_view(body).substr(at), coding.layers[0], level);
    } else {
      stream = compressed(stream, coding.layers[i], level);
    }
  }
  for (const std::string& line : coding.lines) add_header("Content-Encoding", line);
  // The body the stream decodes to unbroken; none for a deflate stream
  // followed by another, whose first part is read before the refusal.
  const std::optional<std::string> whole = decoded_body(coding.lines, stream);
  const bool refused = two_parts && coding.layers[0] != 31;
  fuzz::check(whole.has_value() != refused, "the harness decodes what it encoded, a deflate stream alone");
  break_stream(stream, fault, position);

  std::string framed;
  bool broken = false;  // the framing says the body did not come whole
  switch (framing_kind) {
    case 0:
      add_header("Content-Length", std::to_string(stream.size()));
      framed = stream;
      if (fault == kCutConnection && !stream.empty()) {
        framed.resize(stream.size() * position / 65536);
        broken = true;
      }
      break;
    case 1:
      add_header("Transfer-Encoding", "chunked");
      broken =
          chunk(stream, std::max(chunk_choice, stream.size() / kMaxChunks + 1), framing, fault_byte, position, framed);
      break;
    default:
      // Without a length the close ends the body: a cut only shortens it.
      if (fault == kCutConnection) stream.resize(stream.size() * position / 65536);
      framed = stream;
      break;
  }
  e.body = broken ? std::nullopt : decoded_body(coding.lines, stream);
  if (!e.body && fault != kZeroed && fault != kTurnedBit) e.intact = whole.value_or(body);

  const std::string response = head + "\r\n" + framed;
  for (unsigned i = 0; i <= pauses; ++i) {
    if (i > 0) built.script.steps.push_back({ScriptStep::Kind::Pause, {}});
    const std::size_t from = response.size() * i / (pauses + 1);
    const std::size_t to = response.size() * (i + 1) / (pauses + 1);
    built.script.steps.push_back({ScriptStep::Kind::Write, response.substr(from, to - from)});
  }
  // A close ends a body without a length, and is what cuts the others.
  built.script.keep = keep && framing_kind != 2 && fault != kCutConnection;
  return built;
}

// What the raw mode's server sends: the bytes with their pauses and cut.
Script raw_script(std::string_view bytes, bool keep) {
  Script script;
  script.keep = keep;
  script.idle = kRawIdle;
  std::string pending;
  std::size_t pauses = 0;
  auto flush = [&] {
    if (!pending.empty()) script.steps.push_back({ScriptStep::Kind::Write, std::exchange(pending, {})});
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string_view marker = bytes.substr(i, 3);
    if (marker == "~~c") {
      flush();
      script.steps.push_back({ScriptStep::Kind::Cut, {}});
      return script;
    }
    if (marker == "~~p") {
      flush();
      if (pauses++ < kMaxPauses) script.steps.push_back({ScriptStep::Kind::Pause, {}});
      i += 2;
      continue;
    }
    pending += bytes[i];
  }
  flush();
  return script;
}

Script proper_answer(std::string_view body, bool keep) {
  Script script;
  script.steps.push_back({ScriptStep::Kind::Write, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n" + std::string(body)});
  script.keep = keep;
  return script;
}

// ---- the page's side --------------------------------------------------------

struct Harness {
  Harness() {
    other.serve({{"/ok", proper_answer("ok", true)}});
    auto read =
        fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server.url("/*")}}, Json{{"url", other.url("/*")}}}, {}});
    fuzz::check(read.has_value(), "the scope admits the loopback servers");
    scope = std::move(*read);
  }
  fuzz::ScriptedHttpServer server{"127.0.0.1"};
  fuzz::ScriptedHttpServer other{"127.0.0.2"};
  fw::UrlScope scope;
  fw::HttpClient client{fw::HttpSettings{kClientTimeout, {}}};
};

Harness& harness() {
  static auto* harness = new Harness;
  return *harness;
}

// Prints what broke a property, then breaks it.
void fail(const char* what, const std::string& detail, std::source_location at = std::source_location::current()) {
  std::fprintf(stderr, "%s\n", detail.substr(0, 2000).c_str());
  fuzz::check(false, what, at);
}

std::string describe(const fw::Reply& reply) {
  return std::string(reply.ok ? "answer " : "error ") + reply.json +
         (reply.bytes ? " with " + std::to_string(reply.bytes->size()) + " bytes" : "");
}

// The one answer of a step, waited for.
class Answer {
 public:
  fw::ReplyChannel channel() const {
    return fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([state = state_](fw::Reply reply) {
      std::lock_guard lock(state->mutex);
      state->reply = std::move(reply);
      state->arrived.notify_all();
    }));
  }
  fw::Reply wait() const {
    std::unique_lock lock(state_->mutex);
    fuzz::check(state_->arrived.wait_for(lock, kAnswerWait, [&] { return state_->reply.has_value(); }),
                "every step is answered in time");
    const fw::Reply reply = *state_->reply;
    if (!reply.ok && reply.json == fw::dump_compact(Json(std::string(fw::kDroppedReplyText)))) {
      fail("a step is answered, not dropped", describe(reply));
    }
    return reply;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<fw::Reply> reply;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One request of the page, made step by step, with what it was answered.
class PageRequest {
 public:
  explicit PageRequest(const std::string& url) : h_(harness()), url_(url) {
    fw::HttpRequestSpec spec;
    auto checked = fw::check_url_scope(h_.scope, url);
    fuzz::check(checked.has_value(), "the loopback servers are in the scope");
    spec.url = std::move(*checked);
    spec.max_redirections = 3;
    auto id = h_.client.fetch(std::move(spec), h_.scope, std::string(kOwner));
    fuzz::check(id.has_value(), "a window with no request may fetch one");
    id_ = *id;
  }

  // With `cancel_once_seen`, a cancel follows once the server has the request.
  void send(std::optional<std::string_view> cancel_once_seen = std::nullopt) {
    const bool open = !ended_;
    Answer sent;
    h_.client.send(kOwner, id_, sent.channel());
    if (!cancel_once_seen) {
      take_send(sent.wait(), false);
      return;
    }
    h_.server.wait_seen(*cancel_once_seen, std::chrono::seconds(1));
    Answer canceled;
    h_.client.cancel(kOwner, id_, canceled.channel());
    const bool ended_by_send = take_send(sent.wait(), true);
    take_racing_cancel(canceled.wait(), open, ended_by_send);
  }
  void read(std::size_t size, bool cancel_while_waiting = false) {
    const bool open = !ended_;
    Answer part;
    h_.client.read_body(kOwner, id_, size, part.channel());
    if (!cancel_while_waiting) {
      take_read(part.wait(), size, false);
      return;
    }
    Answer canceled;
    h_.client.cancel(kOwner, id_, canceled.channel());
    const bool ended_by_read = take_read(part.wait(), size, true);
    take_racing_cancel(canceled.wait(), open, ended_by_read);
  }
  void cancel() {
    Answer canceled;
    h_.client.cancel(kOwner, id_, canceled.channel());
    const fw::Reply reply = canceled.wait();
    if (ended_) {
      expect_unknown(reply);
      return;
    }
    if (!reply.ok || reply.json != "null") fail("a cancel of an open request answers null", describe(reply));
    canceled_ = ended_ = true;
  }
  // Reads on in large pieces until the request ends; then a step more, for
  // the answer a request that ended has.
  void finish() {
    for (int i = 0; i < 16 && !ended_; ++i) read(kMaxRead);
    fuzz::check(ended_, "a body comes to an end");
    read(1);
    // libcurl takes three digits only, and an interim head is never the
    // answer. Checked last: a head misread may break the client's thread
    // first, which says more.
    if (head_ && ((*head_)["status"] < 200 || (*head_)["status"] > 999)) {
      fail("a head's status is a final one of three digits", head_->dump());
    }
  }

  const std::optional<Json>& head() const { return head_; }
  const std::string& body() const { return body_; }
  bool done() const { return done_; }
  bool canceled() const { return canceled_; }
  const std::string& url() const { return url_; }

 private:
  void expect_unknown(const fw::Reply& reply) {
    const std::string unknown = fw::dump_compact(Json("no request with the id " + std::to_string(id_)));
    if (reply.ok || reply.json != unknown) fail("a request that ended is unknown", describe(reply));
  }
  // Each take_ answer returns whether the answer ended the request by
  // itself (not by a cancel).

  // An error: it ends the request.
  bool take_error(const fw::Reply& reply, bool cancel_made) {
    const Json error = Json::parse(reply.json, nullptr, false);
    if (!error.is_string()) fail("an error is a text", describe(reply));
    const bool canceled = error.get<std::string>() == kCanceled;
    if (canceled && !cancel_made) fail("only a cancel cancels", describe(reply));
    ended_ = true;
    return !canceled;
  }
  bool take_send(const fw::Reply& reply, bool cancel_made) {
    if (ended_) {
      expect_unknown(reply);
      return false;
    }
    if (!reply.ok) return take_error(reply, cancel_made);
    const Json head = Json::parse(reply.json, nullptr, false);
    const bool shaped = head.is_object() && head.size() == 5 && head.value("rid", Json()) == id_ &&
                        head.value("status", Json()).is_number_integer() &&
                        head.value("statusText", Json()).is_string() && head.value("url", Json()).is_string() &&
                        head.value("headers", Json()).is_array() &&
                        std::ranges::all_of(head["headers"], [](const Json& h) {
                          return h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string();
                        });
    if (!shaped || reply.bytes) fail("a send answers the head", describe(reply));
    head_ = head;
    return false;
  }
  bool take_read(const fw::Reply& reply, std::size_t size, bool cancel_made) {
    if (ended_) {
      expect_unknown(reply);
      return false;
    }
    if (!reply.ok) return take_error(reply, cancel_made);
    const Json header = Json::parse(reply.json, nullptr, false);
    if (!reply.bytes || !header.is_object() || header.size() != 1 || !header.value("done", Json()).is_boolean()) {
      fail("a read answers {data, done}", describe(reply));
    }
    done_ = header["done"].get<bool>();
    if (done_ ? reply.bytes->size() > size : reply.bytes->size() != size) {
      fail("a read that is not done has the size asked, a done one at most that", describe(reply));
    }
    body_.append(reply.bytes->begin(), reply.bytes->end());
    ended_ = done_;
    return done_;
  }
  // The answer of a cancel made while another step waited: unknown when the
  // request had ended before; else null, or unknown when that step ended
  // the request by itself first.
  void take_racing_cancel(const fw::Reply& reply, bool was_open, bool ended_by_step) {
    if (was_open && reply.ok && reply.json == "null") {
      canceled_ = ended_ = true;
      return;
    }
    if (was_open && !ended_by_step) fail("a cancel of an open request answers null", describe(reply));
    expect_unknown(reply);
  }

  Harness& h_;
  const std::string url_;
  fw::HttpRequestId id_ = 0;
  std::optional<Json> head_;
  std::string body_;
  bool done_ = false;
  bool canceled_ = false;  // a cancel answered null
  bool ended_ = false;     // by `done`, an error or a cancel
};

std::size_t read_size(unsigned i) {
  const std::size_t size = (std::size_t{1} << (i % 21)) + i / 21;
  return std::clamp<std::size_t>(size - 1, 1, kMaxRead);
}

// Where the page's first request's steps take it: a send, or a cancel
// around it, then the steps of the input.
void drive(PageRequest& request, unsigned flags, const std::vector<unsigned>& steps) {
  Harness& h = harness();
  const unsigned around_send = (flags >> 2) % 4;
  if (around_send == 2) request.cancel();
  request.send(around_send == 3 ? std::optional<std::string_view>("/first") : std::nullopt);
  for (const unsigned step : steps) {
    const std::size_t size = read_size(step >> 2);
    switch (step % 4) {
      case 0: request.read(size); break;
      case 1:
        fuzz::check(h.server.wait_played("/first", kAnswerWait), "the client takes in what the server sends");
        request.read(size);
        break;
      case 2: request.cancel(); break;
      default: request.read(size, true); break;
    }
  }
  request.finish();
}

void check_well_formed(const PageRequest& r, const Expected& e) {
  if (!r.head()) {
    if (!r.canceled()) fail("a well-formed head is answered", "no head");
    return;
  }
  const Json& head = *r.head();
  if (head["status"] != e.status || (e.reason_known && head["statusText"] != Json(e.reason)) ||
      head["headers"] != e.headers || head["url"] != Json(r.url())) {
    fail("the head is the one sent",
         head.dump() + "\nexpected " + std::to_string(e.status) + " " + e.reason + " " + e.headers.dump());
  }
  const std::string sizes = "read " + std::to_string(r.body().size()) + " bytes" + (r.done() ? ", done" : "") +
                            (r.canceled() ? ", canceled" : "");
  if (e.body) {
    if (r.done() && r.body() != *e.body) fail("a body is decoded as it was sent", sizes);
    if (!r.done() && !r.canceled()) fail("a whole body reaches done", sizes);
    if (!e.body->starts_with(r.body())) fail("a body read in part is the front of the one sent", sizes);
    return;
  }
  if (r.done()) fail("a body cut short or broken never reaches done", sizes);
  if (e.intact && !e.intact->starts_with(r.body())) fail("a body cut short is read as far as it came", sizes);
}

// A request whose body the proper answer `body` must be.
void check_proper(const std::string& url, std::string_view body) {
  PageRequest request(url);
  request.send();
  request.finish();
  if (!request.head() || (*request.head())["status"] != 200 || !request.done() || request.body() != body) {
    fail("a proper answer is read whole", request.head().value_or(Json()).dump() + " " + request.body());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2 || size > 65536) return 0;
  Harness& h = harness();
  Input in(data, size);
  const unsigned flags = in.byte();
  std::vector<unsigned> steps;
  for (unsigned count = in.byte() % 8; count > 0; --count) steps.push_back(in.byte());
  const bool well_formed = (flags & 1) != 0;
  const bool keep = (flags & 2) != 0;

  std::optional<Expected> expected;
  Script first;
  if (well_formed) {
    Built built = build_well_formed(in, keep);
    first = std::move(built.script);
    expected = std::move(built.expected);
  } else {
    first = raw_script(in.rest(), keep);
  }
  Script next = proper_answer("ok2", false);
  h.server.serve({{"/first", std::move(first)}, {"/next", std::move(next)}});

  PageRequest request(h.server.url("/first"));
  drive(request, flags, steps);
  if (expected) check_well_formed(request, *expected);
  if (keep) {
    // Whatever the first answer left on the connection, the next request
    // has the server's answer to it.
    fuzz::check(h.server.wait_played("/first", kAnswerWait), "the client takes in what the server sends");
    h.server.hold_kept();
    check_proper(h.server.url("/next"), "ok2");
  }
  check_proper(h.other.url("/ok"), "ok");
  fuzz::check(h.client.open_requests() == 0, "the client keeps no request after the page's steps");
  return 0;
}
