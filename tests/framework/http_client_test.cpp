#include "framework/http/http_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "common/reply_capture.hpp"
#include "common/thread_limit.hpp"
#include "framework/http/body_decoder.hpp"
#include "loopback_http_server.hpp"
#include "temp_folder.hpp"

namespace {

using fw::Json;
using testing_support::HttpTestRequest;
using testing_support::LoopbackHttpServer;

constexpr const char* kMain = "main";

std::string pattern_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}

// `data` compressed with zlib: `window_bits` 31 writes gzip, 15 the zlib
// format, -15 raw deflate.
std::string compressed(std::string_view data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The encoded bodies the server answers: "/encoded/<coding>/<n>" is a body
// of n bytes in that coding; "/encoded/<coding>/<n>/cut" has the first half
// of the encoded bytes only, "/encoded/<coding>/<n>/zeroed" 60 of them zeroed
// in the middle, "/encoded/<coding>/<n>/check" a bit of its check value
// (the CRC-32 of gzip, the Adler-32 of the zlib format) turned.
std::string encoded_body(std::string_view target) {
  const auto parts = [&] {
    std::vector<std::string> out;
    for (std::size_t at = 1; at <= target.size();) {
      const std::size_t end = std::min(target.find('/', at), target.size());
      out.emplace_back(target.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }();
  const int bits = parts[1] == "gzip" ? 31 : parts[1] == "deflate" ? 15 : -15;
  std::string out = compressed(pattern_body(std::stoul(parts[2])), bits);
  if (parts.size() > 3 && parts[3] == "cut") out.resize(out.size() / 2);
  if (parts.size() > 3 && parts[3] == "zeroed") {
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(out.size() / 2) - 30, 60, '\0');
  }
  if (parts.size() > 3 && parts[3] == "check") out[out.size() - (bits == 31 ? 8 : 4)] ^= 1;
  return out;
}

// The bodies in several codings, or in members, that the server answers at
// "/coded/<name>": the Content-Encoding lines it sends, one a line, then the
// bytes. The bodies that decode are pattern_body(kCodedSize); so are the
// front parts of the broken ones ("<name>/<fault>"), up to their fault, but
// for those whose name ends in "/zeroed".
constexpr std::size_t kCodedSize = 17240;
struct CodedBody {
  std::vector<std::string> lines;
  std::string bytes;
};
const std::map<std::string, CodedBody, std::less<>>& coded_bodies() {
  static const auto bodies = [] {
    const auto gzip = [](std::string_view data) { return compressed(data, 31); };
    const auto zlib = [](std::string_view data) { return compressed(data, 15); };
    const auto raw = [](std::string_view data) { return compressed(data, -15); };
    const std::string body = pattern_body(kCodedSize);
    // Two members: 10,240 bytes, then 7,000.
    const std::string first = gzip(body.substr(0, 10240));
    const std::string second = gzip(body.substr(10240));
    const std::string twice = gzip(gzip(body));
    const auto zeroed = [](std::string bytes, std::size_t at) {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 60, '\0');
      return bytes;
    };
    const auto front = [](std::string_view bytes) { return std::string(bytes.substr(0, bytes.size() / 2)); };
    std::map<std::string, CodedBody, std::less<>> out{
        {"members", {{"gzip"}, first + second}},
        {"members-padded", {{"gzip"}, first + second + std::string(100, '\0')}},
        {"members-inside", {{"gzip", "deflate"}, zlib(first + second)}},
        {"gzip-gzip-lines", {{"gzip", "gzip"}, twice}},
        {"gzip-gzip-line", {{"gzip, gzip"}, twice}},
        {"gzip-deflate-lines", {{"gzip", "deflate"}, zlib(gzip(body))}},
        {"deflate-gzip", {{"deflate, gzip"}, gzip(zlib(body))}},
        {"raw-deflate-gzip", {{"deflate, gzip"}, gzip(raw(body))}},
        {"gzip-raw-deflate", {{"gzip", "deflate"}, raw(gzip(body))}},
        {"identity-gzip", {{"identity, gzip"}, gzip(body)}},
        {"spelled", {{"X-GZip ,, \t,Deflate", "IDENTITY", ","}, zlib(gzip(body))}},
        {"empty-chain", {{"gzip", "deflate"}, ""}},
        // Handed on as they came.
        {"br", {{"br"}, gzip(body)}},
        {"gzip-br", {{"gzip, br"}, gzip(body)}},
        {"unknown-gzip", {{"x-unknown", "gzip"}, twice}},
        {"gzip-unknown-lines", {{"gzip", "x-unknown"}, gzip(body)}},
        {"six-layers", {{"gzip, gzip, gzip", "gzip, gzip, gzip"}, gzip(gzip(gzip(gzip(twice))))}},
        // Broken: a member cut, garbled in its head or its middle, or
        // followed by what is no member; a chain cut or garbled.
        {"members/cut", {{"gzip"}, first + front(second)}},
        {"members/head", {{"gzip"}, first + "\x1f\x8c" + second.substr(2)}},
        {"members/garbage", {{"gzip"}, first + second + "<html>"}},
        {"members/after-padding", {{"gzip"}, first + std::string(10, '\0') + second}},
        {"members/zeroed", {{"gzip"}, first + zeroed(second, second.size() / 2)}},
        {"gzip-gzip/inner-cut", {{"gzip", "gzip"}, gzip(front(gzip(body)))}},
        {"gzip-gzip/outer-cut", {{"gzip", "gzip"}, front(twice)}},
        {"gzip-gzip/zeroed", {{"gzip", "gzip"}, zeroed(twice, twice.size() / 2)}},
        {"gzip-deflate/inner-zeroed", {{"gzip", "deflate"}, zlib(zeroed(gzip(body), gzip(body).size() / 2))}},
    };
    return out;
  }();
  return bodies;
}

// A chunked body of `size` bytes whose chunk lines carry an extension of 200 bytes.
std::string chunks_with_extensions(std::size_t size) {
  const std::string body = pattern_body(size);
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string chunk = body.substr(at, 1000);
    char length[20];
    std::snprintf(length, sizeof length, "%zx", chunk.size());
    out += length + (";note=" + std::string(194, 'n')) + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string header_of(const HttpTestRequest& r, const std::string& name) {
  auto found = r.headers.find(name);
  return found == r.headers.end() ? "-" : found->second;
}

// The routes of the test server. `elsewhere` is a URL out of the client's scope.
void serve(const HttpTestRequest& r, int fd, const std::atomic<bool>& stopping, const std::string& elsewhere) {
  using S = LoopbackHttpServer;
  if (r.target == "/hello") {
    S::respond(fd, 200, "hello", "X-Test: 1\r\n");
  } else if (r.target == "/echo") {
    S::respond(fd, 200, r.method + "|" + header_of(r, "x-custom") + "|" + header_of(r, "content-type") + "|" + r.body);
  } else if (r.target == "/big") {
    S::respond(fd, 200, pattern_body(1024 * 1024 + 123));
  } else if (r.target == "/set-cookie") {
    S::respond(fd, 200, "", "Set-Cookie: session=abc123; Path=/; Max-Age=3600\r\n");
  } else if (r.target == "/cookie") {
    S::respond(fd, 200, header_of(r, "cookie"));
  } else if (r.target == "/redirect-in") {
    S::respond(fd, 302, "", "Location: /hello\r\n");
  } else if (r.target == "/redirect-out") {
    S::respond(fd, 302, "", "Location: " + elsewhere + "\r\n");
  } else if (r.target == "/see-other") {
    S::respond(fd, 303, "", "Location: /echo\r\n");
  } else if (r.target.starts_with("/chunked/") || r.target.starts_with("/chunks/")) {
    // "/chunked/<n>": a body of n bytes in one chunk; "/chunks/<n>": in
    // chunks of 1, 2, 3, ... bytes, then a trailer.
    const bool one = r.target.starts_with("/chunked/");
    const std::string body = pattern_body(std::stoul(r.target.substr(r.target.rfind('/') + 1)));
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0, size = 1; at < body.size(); at += size, ++size) {
      if (one) size = body.size();
      const std::string chunk = body.substr(at, size);
      char length[20];
      std::snprintf(length, sizeof length, "%zx\r\n", chunk.size());
      out += length + chunk + "\r\n";
    }
    out += one ? "0\r\n\r\n" : "0\r\nX-Digest: none\r\n\r\n";
    S::write_text(fd, out);
  } else if (r.target.starts_with("/encoded/")) {
    S::write_text(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: " +
                          std::string(r.target.starts_with("/encoded/gzip/") ? "gzip" : "deflate") +
                          "\r\nContent-Length: " + std::to_string(encoded_body(r.target).size()) + "\r\n\r\n" +
                          encoded_body(r.target));
    if (r.target.ends_with("/cut")) ::shutdown(fd, SHUT_RDWR);
  } else if (r.target.starts_with("/coded/")) {
    const auto found = coded_bodies().find(std::string_view(r.target).substr(7));
    if (found == coded_bodies().end()) return S::respond(fd, 404, "");
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const std::string& line : found->second.lines) head += "Content-Encoding: " + line + "\r\n";
    S::write_text(
        fd, head + "Content-Length: " + std::to_string(found->second.bytes.size()) + "\r\n\r\n" + found->second.bytes);
  } else if (r.target == "/cut-chunks") {
    // One chunk of 16 bytes, then the connection closes without the last chunk.
    S::write_text(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + pattern_body(16) + "\r\n");
    ::shutdown(fd, SHUT_RDWR);
  } else if (r.target.starts_with("/chunk-size/")) {
    // A chunk whose size line reads the rest of the target, then a sound end.
    S::write_text(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + r.target.substr(12) + "\r\n" +
                          pattern_body(16) + "\r\n0\r\n\r\n");
    ::shutdown(fd, SHUT_RDWR);
  } else if (r.target == "/chunk-extensions") {
    S::write_text(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks_with_extensions(70000));
  } else if (r.target == "/silent") {
    S::hold(fd, stopping);
  } else if (r.target == "/stall-body") {
    S::write_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(65536, 'x'));
    S::hold(fd, stopping);
  } else {
    S::respond(fd, 404, "");
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest()
      : other_([](const HttpTestRequest&, int fd, const std::atomic<bool>&) {
          LoopbackHttpServer::respond(fd, 200, "other");
        }),
        server_([this](const HttpTestRequest& r, int fd, const std::atomic<bool>& stopping) {
          serve(r, fd, stopping, other_.url("/hello"));
        }) {}

  // The scope admits the test server only.
  fw::UrlScope scope() const {
    auto read = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server_.url("/*")}}}, {}});
    EXPECT_TRUE(read) << read.error();
    return *read;
  }
  fw::HttpRequestId fetch(fw::HttpClient& client, std::string_view path, std::string method = "GET",
                          std::vector<std::pair<std::string, std::string>> headers = {},
                          std::optional<std::string> body = {}) {
    fw::HttpRequestSpec spec;
    spec.method = std::move(method);
    auto url = fw::check_url_scope(scope(), server_.url(path));
    EXPECT_TRUE(url) << url.error();
    spec.url = *url;
    spec.headers = std::move(headers);
    if (body) spec.body = std::vector<std::uint8_t>(body->begin(), body->end());
    auto id = client.fetch(std::move(spec), scope(), kMain);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  // A GET of `url` under `scope`.
  static fw::HttpRequestId fetch_url(fw::HttpClient& client, const fw::UrlScope& scope, const std::string& url,
                                     std::string_view owner = kMain) {
    fw::HttpRequestSpec spec;
    auto checked = fw::check_url_scope(scope, url);
    EXPECT_TRUE(checked) << checked.error();
    if (checked) spec.url = *checked;
    auto id = client.fetch(std::move(spec), scope, std::string(owner));
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }
  template <class Step>
  static fw::Reply step(Step start) {
    testing_support::ReplyCapture capture;
    start(capture.channel());
    auto replies = capture.wait_for(1);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? fw::Reply{} : replies[0];
  }
  static Json value(const fw::Reply& reply) {
    EXPECT_TRUE(reply.ok) << reply.json;
    return Json::parse(testing_support::value_json(reply));
  }
  static std::string error(const fw::Reply& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    return reply.ok ? std::string() : Json::parse(reply.json).get<std::string>();
  }
  Json send(fw::HttpClient& client, fw::HttpRequestId id) {
    return value(step([&](fw::ReplyChannel r) { client.send(kMain, id, r); }));
  }
  // The whole body, read in chunks of `chunk` bytes, each checked for its size.
  std::string body(fw::HttpClient& client, fw::HttpRequestId id, std::size_t chunk = 64 * 1024) {
    std::string out;
    for (;;) {
      fw::Reply part = step([&](fw::ReplyChannel r) { client.read_body(kMain, id, chunk, r); });
      EXPECT_TRUE(part.ok && part.bytes) << part.json;
      if (!part.ok || !part.bytes) return out;
      EXPECT_LE(part.bytes->size(), chunk);
      out.append(part.bytes->begin(), part.bytes->end());
      if (Json::parse(part.json)["done"] == true) return out;
      EXPECT_EQ(part.bytes->size(), chunk);
    }
  }

  LoopbackHttpServer other_;
  LoopbackHttpServer server_;
  fw::HttpClient client_{fw::HttpSettings{}};
};

TEST_F(HttpClientTest, GetAndPostWithHeadersAndBody) {
  auto id = fetch(client_, "/hello");
  Json head = send(client_, id);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], server_.url("/hello"));
  EXPECT_EQ(head["rid"], id);
  EXPECT_TRUE(std::ranges::any_of(head["headers"], [](const Json& h) {
    return h == Json::array({"X-Test", "1"});
  })) << head.dump();
  EXPECT_EQ(body(client_, id), "hello");

  id = fetch(client_, "/echo", "POST", {{"X-Custom", "value 1"}, {"Content-Type", "text/plain"}}, "abc");
  EXPECT_EQ(send(client_, id)["status"], 200);
  EXPECT_EQ(body(client_, id), "POST|value 1|text/plain|abc");
  id = fetch(client_, "/echo", "PUT", {}, std::string("a\0b\xff", 4));
  send(client_, id);
  EXPECT_EQ(body(client_, id), std::string("PUT|-|-|a\0b\xff", 12));
  EXPECT_EQ(client_.open_requests(), 0u);
}

TEST_F(HttpClientTest, ALargeBodyIsReadInBoundedChunks) {
  auto id = fetch(client_, "/big");
  send(client_, id);
  EXPECT_EQ(body(client_, id, 128 * 1024), pattern_body(1024 * 1024 + 123));
  // The request is gone once its body has been read to the end.
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.read_body(kMain, id, 10, r); })),
            "no request with the id " + std::to_string(id));
}

TEST_F(HttpClientTest, AChunkedBodyArrivesWholeInPiecesOfAnySize) {
  struct Case {
    std::string path;
    std::size_t piece;
  };
  constexpr std::size_t kDefault = fw::HttpClient::kDefaultChunk;
  const std::vector<Case> cases = {
      // One byte short of the piece: the read ends inside the closing lines.
      {"/chunked/1048575", kDefault},
      {"/chunked/1048576", kDefault},
      {"/chunked/1048577", kDefault},
      {"/chunked/5", 1},
      {"/chunked/5", 2},
      {"/chunked/5", 3},
      {"/chunked/5", 4},
      {"/chunked/5", 5},
      {"/chunked/5", 6},
      {"/chunked/0", 1},
      {"/chunked/0", kDefault},
      {"/chunked/4095", 4096},
      {"/chunked/4097", 4096},
      {"/chunked/20000", 3},
      {"/chunks/2000", 1},
      {"/chunks/100000", 7},
      {"/chunks/100000", 4095},
      {"/chunks/300000", 65536},
      {"/chunks/300000", fw::HttpClient::kMaxChunk},
      // Bodies of a known length, read the same way.
      {"/hello", 1},
      {"/big", 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in pieces of " + std::to_string(c.piece));
    auto id = fetch(client_, c.path);
    EXPECT_EQ(send(client_, id)["status"], 200);
    const std::string expected = c.path == "/hello" ? "hello"
                                 : c.path == "/big" ? pattern_body(1024 * 1024 + 123)
                                                    : pattern_body(std::stoul(c.path.substr(c.path.rfind('/') + 1)));
    EXPECT_EQ(body(client_, id, c.piece), expected);
  }
  EXPECT_EQ(client_.open_requests(), 0u);
}

// Bodies in gzip, the zlib format and raw deflate arrive decoded, and so
// does a chunked body whose chunk lines carry long extensions. The head
// names the coding and the length as the server sent them.
TEST_F(HttpClientTest, AnEncodedBodyArrivesDecoded) {
  struct Case {
    std::string path;
    std::string coding;
    std::size_t size;
  };
  const Case cases[] = {
      {"/encoded/gzip/70000", "gzip", 70000},
      {"/encoded/deflate/70000", "deflate", 70000},
      {"/encoded/raw-deflate/70000", "deflate", 70000},
      {"/encoded/gzip/0", "gzip", 0},
      {"/chunk-extensions", "-", 70000},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{4095}, fw::HttpClient::kDefaultChunk}) {
      SCOPED_TRACE(c.path + " in pieces of " + std::to_string(piece));
      auto id = fetch(client_, c.path);
      const Json head = send(client_, id);
      EXPECT_EQ(head["status"], 200);
      const auto named = [&head](std::string_view name) {
        for (const Json& h : head["headers"]) {
          if (h[0] == name) return h[1].get<std::string>();
        }
        return std::string("-");
      };
      EXPECT_EQ(named("Content-Encoding"), c.coding);
      if (c.coding != "-") {
        EXPECT_EQ(named("Content-Length"), std::to_string(encoded_body(c.path).size()));
      }
      const std::string got = body(client_, id, piece);
      EXPECT_TRUE(got == pattern_body(c.size)) << got.size() << " bytes";
      EXPECT_EQ(header_of(server_.requests().back(), "accept-encoding"), "gzip, deflate");
    }
  }
  EXPECT_EQ(client_.open_requests(), 0u);
}

// Every member of a gzip body is decoded, and every layer of a body in
// several codings, named in one Content-Encoding line or in several: the
// coding applied last is taken off first. A list with a coding the client
// does not decode hands the body on as it came, whatever the other codings
// are. The head shows the Content-Encoding lines as the server sent them.
TEST_F(HttpClientTest, EveryMemberAndEveryLayerOfACodedBodyIsDecoded) {
  struct Case {
    std::string name;
    std::vector<std::size_t> pieces;
    bool decoded = true;  // else handed on as it came
  };
  constexpr std::size_t kDefault = fw::HttpClient::kDefaultChunk;
  const Case cases[] = {
      {"members", {1, 4095, kDefault}},
      {"members-padded", {4095, kDefault}},
      {"members-inside", {7, kDefault}},
      {"gzip-gzip-lines", {7, 4095, kDefault}},
      {"gzip-gzip-line", {4095, kDefault}},
      {"gzip-deflate-lines", {7, kDefault}},
      {"deflate-gzip", {4095, kDefault}},
      {"raw-deflate-gzip", {4095, kDefault}},
      {"gzip-raw-deflate", {4095, kDefault}},
      {"identity-gzip", {4095, kDefault}},
      {"spelled", {4095, kDefault}},
      {"empty-chain", {1, kDefault}},
      {"br", {4095, kDefault}, false},
      {"gzip-br", {4095, kDefault}, false},
      {"unknown-gzip", {4095, kDefault}, false},
      {"gzip-unknown-lines", {4095, kDefault}, false},
      // More layers than libcurl would take off either.
      {"six-layers", {kDefault}, false},
  };
  for (const Case& c : cases) {
    const CodedBody& coded = coded_bodies().at(c.name);
    for (const std::size_t piece : c.pieces) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
      auto id = fetch(client_, "/coded/" + c.name);
      const Json head = send(client_, id);
      EXPECT_EQ(head["status"], 200);
      std::vector<std::string> lines;
      for (const Json& h : head["headers"]) {
        if (h[0] == "Content-Encoding") lines.push_back(h[1].get<std::string>());
      }
      EXPECT_EQ(lines, coded.lines);
      const std::string got = body(client_, id, piece);
      const std::string expected = !c.decoded            ? coded.bytes
                                   : coded.bytes.empty() ? std::string()
                                                         : pattern_body(kCodedSize);
      EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
    }
  }
  EXPECT_EQ(client_.open_requests(), 0u);
}

// A body cut short or unreadable is answered with an error on the read where
// the fault shows, after the whole pieces before it, and never as done.
TEST_F(HttpClientTest, ABrokenBodyEndsWithAnErrorOnTheReadWhereItShows) {
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::string cut = "Connection terminated unexpectedly";
  const std::string bad_size = "Illegal or missing hexadecimal sequence in chunked-encoding";
  const Case cases[] = {
      {"/cut-chunks", cut},
      {"/chunk-size/zz", bad_size},
      {"/chunk-size/-5", bad_size},
      {"/chunk-size/ffffffffffffffffff", "Too long hexadecimal number in chunked-encoding"},
      {"/encoded/gzip/70000/cut", "the compressed body ends early"},
      {"/encoded/deflate/70000/cut", "the compressed body ends early"},
      {"/encoded/raw-deflate/70000/cut", "the compressed body ends early"},
      {"/encoded/gzip/70000/zeroed", "Invalid compressed data"},
      {"/encoded/deflate/70000/zeroed", "Invalid compressed data"},
      {"/encoded/gzip/70000/check", "Invalid compressed data"},
      {"/encoded/deflate/70000/check", "Invalid compressed data"},
      {"/coded/members/cut", "the compressed body ends early"},
      {"/coded/members/head", "Invalid compressed data"},
      {"/coded/members/garbage", "Invalid compressed data"},
      {"/coded/members/after-padding", "Invalid compressed data"},
      {"/coded/members/zeroed", "Invalid compressed data"},
      {"/coded/gzip-gzip/inner-cut", "the compressed body ends early"},
      {"/coded/gzip-gzip/outer-cut", "the compressed body ends early"},
      {"/coded/gzip-gzip/zeroed", "Invalid compressed data"},
      {"/coded/gzip-deflate/inner-zeroed", "Invalid compressed data"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{8}, std::size_t{1000}, fw::HttpClient::kDefaultChunk}) {
      SCOPED_TRACE(c.path + " in pieces of " + std::to_string(piece));
      auto id = fetch(client_, c.path);
      EXPECT_EQ(send(client_, id)["status"], 200);
      // How the reads end: the error's text, or what came instead of it.
      std::string received;
      const std::string outcome = [&]() -> std::string {
        for (;;) {
          fw::Reply part = step([&](fw::ReplyChannel r) { client_.read_body(kMain, id, piece, r); });
          if (!part.ok) return error(part);
          if (!part.bytes || Json::parse(part.json)["done"] != false || part.bytes->size() != piece) {
            return "a piece of " + std::to_string(part.bytes ? part.bytes->size() : 0) + " bytes, " + part.json +
                   ", after " + std::to_string(received.size());
          }
          received.append(part.bytes->begin(), part.bytes->end());
        }
      }();
      EXPECT_EQ(outcome, "error sending request for url (" + server_.url(c.path) + "): " + c.reason);
      // A stream broken in its middle decodes to bytes of its own before the error.
      if (!c.path.ends_with("zeroed")) {
        EXPECT_TRUE(received == pattern_body(received.size()));
      }
      if (outcome.starts_with("a piece")) {
        step([&](fw::ReplyChannel r) { client_.cancel(kMain, id, r); });
        continue;
      }
      EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.read_body(kMain, id, piece, r); })),
                "no request with the id " + std::to_string(id));
    }
  }
  EXPECT_EQ(client_.open_requests(), 0u);
}

TEST_F(HttpClientTest, ARequestCanBeCanceledAtEveryStep) {
  // Before it is sent.
  auto id = fetch(client_, "/hello");
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, id, r); })), nullptr);
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.send(kMain, id, r); })),
            "no request with the id " + std::to_string(id));
  // While its head is awaited.
  id = fetch(client_, "/silent");
  testing_support::ReplyCapture sending;
  client_.send(kMain, id, sending.channel());
  while (server_.requests().empty() || server_.requests().back().target != "/silent") {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, id, r); })), nullptr);
  EXPECT_EQ(error(sending.wait_for(1).at(0)), "the request was canceled");
  // In the middle of its body: the read that waits for more ends.
  id = fetch(client_, "/stall-body");
  send(client_, id);
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.read_body(kMain, id, 65536, r); }))["data"].size(), 65536u);
  testing_support::ReplyCapture reading;
  client_.read_body(kMain, id, 65536, reading.channel());
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, id, r); })), nullptr);
  EXPECT_EQ(error(reading.wait_for(1).at(0)), "the request was canceled");
  EXPECT_EQ(client_.open_requests(), 0u);
}

// Another window's requests are unknown to a page, however it guesses their ids.
TEST_F(HttpClientTest, ARequestBelongsToTheWindowThatFetchedIt) {
  constexpr std::string_view kOther = "customer-display";
  auto id = fetch(client_, "/big");
  const std::string unknown = "no request with the id " + std::to_string(id);
  const std::function<void(fw::ReplyChannel)> strangers[] = {
      [&](fw::ReplyChannel r) { client_.send(kOther, id, r); },
      [&](fw::ReplyChannel r) { client_.read_body(kOther, id, 10, r); },
      [&](fw::ReplyChannel r) { client_.cancel(kOther, id, r); },
  };
  for (const auto& stranger : strangers) EXPECT_EQ(error(step(stranger)), unknown);
  EXPECT_EQ(send(client_, id)["status"], 200);
  for (const auto& stranger : strangers) EXPECT_EQ(error(step(stranger)), unknown);
  EXPECT_EQ(body(client_, id, 256 * 1024), pattern_body(1024 * 1024 + 123));

  // A window that goes takes its own requests along and leaves the others'.
  fw::HttpRequestSpec spec;
  spec.url = *fw::check_url_scope(scope(), server_.url("/hello"));
  auto gone = *client_.fetch(std::move(spec), scope(), std::string(kOther));
  id = fetch(client_, "/hello");
  client_.close_window(kOther);
  EXPECT_EQ(client_.open_requests(), 1u);
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.send(kOther, gone, r); })),
            "no request with the id " + std::to_string(gone));
  EXPECT_EQ(send(client_, id)["status"], 200);
  EXPECT_EQ(body(client_, id), "hello");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyInsideTheScope) {
  auto id = fetch(client_, "/redirect-in");
  Json head = send(client_, id);
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], server_.url("/hello"));
  EXPECT_EQ(body(client_, id), "hello");

  id = fetch(client_, "/redirect-out");
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.send(kMain, id, r); })),
            "url not allowed on the configured scope: " + other_.url("/hello"));
  EXPECT_TRUE(other_.requests().empty());

  // Without redirects allowed the redirect itself is the answer.
  fw::HttpRequestSpec spec;
  spec.url = *fw::check_url_scope(scope(), server_.url("/redirect-out"));
  spec.max_redirections = 0;
  id = *client_.fetch(std::move(spec), scope(), kMain);
  EXPECT_EQ(send(client_, id)["status"], 302);
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, id, r); })), nullptr);

  // A 303 after a POST is followed with a GET without the body.
  id = fetch(client_, "/see-other", "POST", {{"Content-Type", "text/plain"}}, "abc");
  send(client_, id);
  EXPECT_EQ(body(client_, id), "GET|-|-|");
}

TEST_F(HttpClientTest, CredentialsAreNotSentOnToAnotherOrigin) {
  auto both =
      fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server_.url("/*")}}, Json{{"url", other_.url("/*")}}}, {}});
  ASSERT_TRUE(both);
  fw::HttpRequestSpec spec;
  spec.url = *fw::check_url_scope(*both, server_.url("/redirect-out"));
  spec.headers = {{"Authorization", "Bearer secret"}, {"X-Custom", "kept"}};
  auto id = *client_.fetch(std::move(spec), *both, kMain);
  EXPECT_EQ(send(client_, id)["url"], other_.url("/hello"));
  EXPECT_EQ(body(client_, id), "other");
  ASSERT_EQ(other_.requests().size(), 1u);
  EXPECT_FALSE(other_.requests()[0].headers.contains("authorization"));
  EXPECT_EQ(header_of(other_.requests()[0], "x-custom"), "kept");
}

TEST_F(HttpClientTest, CookiesAreKeptAcrossRequestsAndWrittenToTheJar) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / "app/.cookies";
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    auto id = fetch(client, "/set-cookie");
    send(client, id);
    body(client, id);
    id = fetch(client, "/cookie");
    send(client, id);
    EXPECT_EQ(body(client, id), "session=abc123");
  }
  std::ifstream file(jar);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("session\tabc123"), std::string::npos) << text;
  // A new client reads the jar back.
  fw::HttpClient again(fw::HttpSettings{std::chrono::seconds(30), jar});
  auto id = fetch(again, "/cookie");
  send(again, id);
  EXPECT_EQ(body(again, id), "session=abc123");
}

// A jar as the client wrote it when it ran on libsoup: an HTTP-only cookie
// marked "#HttpOnly_", an eighth field (SameSite), an expired cookie.
TEST_F(HttpClientTest, AJarOfTheEarlierFormatIsRead) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  std::ofstream(jar) << "# HTTP Cookie File\n"
                        "# http://www.netscape.com/newsref/std/cookie_spec.html\n"
                        "# This is a generated file!  Do not edit.\n"
                        "# To delete cookies, use the Cookie Manager.\n\n"
                        "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\ta\t1\tNone\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tb\t2\tStrict\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t1000\tgone\t3\tLax\n"
                        "127.0.0.1\tFALSE\t/elsewhere\tFALSE\t4102444800\tc\t4\tNone\n";
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
  auto id = fetch(client, "/cookie");
  send(client, id);
  // In either order: both cookies have the same path and were set at once.
  const std::string sent = body(client, id);
  EXPECT_TRUE(sent == "a=1; b=2" || sent == "b=2; a=1") << sent;
}

TEST_F(HttpClientTest, AWindowKeepsABoundedNumberOfRequests) {
  const std::string hello = server_.url("/hello");
  std::vector<fw::HttpRequestId> kept;
  for (std::size_t i = 0; i < fw::HttpClient::kPerWindowLimit; ++i) kept.push_back(fetch_url(client_, scope(), hello));
  auto refuse = [&] {
    fw::HttpRequestSpec spec;
    spec.url = *fw::check_url_scope(scope(), hello);
    auto refused = client_.fetch(std::move(spec), scope(), kMain);
    return refused ? std::string("fetched") : refused.error();
  };
  EXPECT_EQ(refuse(), "too many HTTP requests in this window (at most 64)");
  // The other window's requests are counted apart.
  fetch_url(client_, scope(), hello, "customer-display");
  // A request that ends, canceled or read to its end, leaves room for one more.
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, kept.back(), r); })), nullptr);
  kept.back() = fetch_url(client_, scope(), hello);
  EXPECT_EQ(refuse(), "too many HTTP requests in this window (at most 64)");
  EXPECT_EQ(send(client_, kept.front())["status"], 200);
  EXPECT_EQ(body(client_, kept.front()), "hello");
  kept.front() = fetch_url(client_, scope(), hello);
  EXPECT_EQ(client_.open_requests(), fw::HttpClient::kPerWindowLimit + 1);
}

// The system refuses the process any new thread, in a process of the test's
// own: the request that would need one is answered with an error and ended,
// and the program goes on.
TEST_F(HttpClientTest, ARequestThatCannotStartItsThreadIsAnsweredWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (auto forbidden = testing_support::forbid_new_threads(); !forbidden) {
          std::fprintf(stderr, "cannot forbid new threads: %s\n", forbidden.error().c_str());
          std::_Exit(2);
        }
        const auto id = fetch(client_, "/hello");
        testing_support::ReplyCapture capture;
        client_.send(kMain, id, capture.channel());
        const auto replies = capture.replies();
        std::fprintf(stderr, "%zu replies: %s; %zu kept\n", replies.size(),
                     replies.empty() ? "" : replies[0].json.c_str(), client_.open_requests());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "1 replies: \"no thread could be started for the request: Resource temporarily unavailable\"; 0 kept");
}

// Two requests whose bodies are left unread hold their host's connections.
// The next request to that host waits for one of them to end, a cancel ends
// that wait, and a request to another host does not wait at all.
TEST_F(HttpClientTest, ARequestWaitsForAConnectionOnlyBehindItsOwnHost) {
  auto both =
      fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server_.url("/*")}}, Json{{"url", other_.url("/*")}}}, {}});
  ASSERT_TRUE(both);
  std::vector<fw::HttpRequestId> holding;
  for (std::size_t i = 0; i < fw::HttpClient::kConnectionsPerHost; ++i) {
    holding.push_back(fetch(client_, "/stall-body"));
    EXPECT_EQ(send(client_, holding.back())["status"], 200);
  }
  const auto waiting = fetch(client_, "/hello");
  testing_support::ReplyCapture sending;
  client_.send(kMain, waiting, sending.channel());

  const auto elsewhere = fetch_url(client_, *both, other_.url("/hello"));
  EXPECT_EQ(send(client_, elsewhere)["status"], 200);
  EXPECT_EQ(body(client_, elsewhere), "other");

  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, waiting, r); })), nullptr);
  EXPECT_EQ(error(sending.wait_for(1).at(0)), "the request was canceled");
  EXPECT_FALSE(std::ranges::any_of(server_.requests(), [](const HttpTestRequest& r) { return r.target == "/hello"; }));

  // A request that ends lets the next one to its host have its connection.
  const auto next = fetch(client_, "/hello");
  testing_support::ReplyCapture next_sending;
  client_.send(kMain, next, next_sending.channel());
  EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, holding.front(), r); })), nullptr);
  EXPECT_EQ(value(next_sending.wait_for(1).at(0))["status"], 200);
  EXPECT_EQ(body(client_, next), "hello");
}

// More slow hosts than a client with a bound of ten connections serves, each
// holding two requests that wait for their heads: a request to another host
// is answered at once.
TEST_F(HttpClientTest, SlowHostsHoldUpNoRequestToAnotherHost) {
  fw::ScopeEntries entries{{Json{{"url", server_.url("/*")}}}, {}};
  std::vector<std::unique_ptr<LoopbackHttpServer>> slow;
  for (int host = 2; host <= 7; ++host) {
    slow.push_back(std::make_unique<LoopbackHttpServer>(
        [](const HttpTestRequest&, int fd, const std::atomic<bool>& stopping) {
          LoopbackHttpServer::hold(fd, stopping);
        },
        0, "127.0.0." + std::to_string(host)));
    entries.allow.push_back(Json{{"url", slow.back()->url("/*")}});
  }
  auto wide = fw::read_url_scope(entries);
  ASSERT_TRUE(wide) << wide.error();
  std::vector<fw::HttpRequestId> waiting;
  testing_support::ReplyCapture sending;
  for (const auto& server : slow) {
    for (int i = 0; i < 2; ++i) {
      waiting.push_back(fetch_url(client_, *wide, server->url("/slow")));
      client_.send(kMain, waiting.back(), sending.channel());
    }
  }
  auto reached = [&] {
    std::size_t count = 0;
    for (const auto& server : slow) count += server->requests().size();
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reached() < waiting.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(reached(), waiting.size());

  const auto id = fetch_url(client_, *wide, server_.url("/hello"));
  EXPECT_EQ(send(client_, id)["status"], 200);
  EXPECT_EQ(body(client_, id), "hello");
  EXPECT_TRUE(sending.replies().empty());
  for (auto rid : waiting) EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client_.cancel(kMain, rid, r); })), nullptr);
  for (const auto& reply : sending.wait_for(waiting.size())) EXPECT_EQ(error(reply), "the request was canceled");
}

// The tests that wait on the clock: time-outs of one second.
TEST_F(HttpClientTest, AServerThatNeverAnswersEndsWithATimeOut) {
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(1), {}});
  auto id = fetch(client, "/silent");
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client.send(kMain, id, r); })),
            "the request to " + server_.url("/silent") + " timed out");
  EXPECT_EQ(client.open_requests(), 0u);
}

TEST_F(HttpClientTest, AWaitForAConnectionEndsWithATimeOut) {
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(1), {}});
  for (std::size_t i = 0; i < fw::HttpClient::kConnectionsPerHost; ++i) {
    EXPECT_EQ(send(client, fetch(client, "/stall-body"))["status"], 200);
  }
  auto id = fetch(client, "/hello");
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client.send(kMain, id, r); })),
            "the request to " + server_.url("/hello") + " timed out");
  EXPECT_EQ(client.open_requests(), fw::HttpClient::kConnectionsPerHost);
}

// A gzip body that comes one byte at a time into a read of 1 MiB: each piece
// grows the read by the bytes it makes, never by the size of the read (the
// vector's own growth at most doubles what it holds).
TEST(BodyDecoder, APieceGrowsTheReadOnlyByWhatItMakes) {
  const std::string body = pattern_body(20000);
  const std::string gzip = compressed(body, 31);
  constexpr std::size_t kLimit = fw::HttpClient::kDefaultChunk;
  fw::BodyDecoder decoder("gzip");
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < gzip.size(); ++at) {
    std::string_view piece(gzip.data() + at, 1);
    ASSERT_TRUE(decoder.decode(piece, out, kLimit));
    EXPECT_TRUE(piece.empty());
    ASSERT_LE(out.capacity(), 2 * out.size()) << "after " << at + 1 << " bytes of " << gzip.size();
  }
  EXPECT_TRUE(decoder.finish());
  EXPECT_TRUE(std::string(out.begin(), out.end()) == body);
}

// The layers and members of a body decode alike whatever pieces the body
// comes in and whatever reads take it, each read filled before the next
// begins (as the client does), and a broken one fails alike.
TEST(BodyDecoder, ABodyDecodesAlikeInPiecesAndReadsOfAnySize) {
  struct Case {
    std::string name;
    std::string outcome;  // the error, or "" for the body
  };
  const Case cases[] = {
      {"members", ""},
      {"members-padded", ""},
      {"members-inside", ""},
      {"gzip-gzip-line", ""},
      {"raw-deflate-gzip", ""},
      {"gzip-raw-deflate", ""},
      {"spelled", ""},
      {"empty-chain", ""},
      {"gzip-br", ""},
      {"members/cut", "the compressed body ends early"},
      {"gzip-gzip/inner-cut", "the compressed body ends early"},
      {"members/garbage", "Invalid compressed data"},
      {"members/after-padding", "Invalid compressed data"},
      {"gzip-deflate/inner-zeroed", "Invalid compressed data"},
  };
  for (const Case& c : cases) {
    const CodedBody& coded = coded_bodies().at(c.name);
    const bool decoded = c.name != "gzip-br";
    const std::string expected = !decoded ? coded.bytes : coded.bytes.empty() ? "" : pattern_body(kCodedSize);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, coded.bytes.size()}) {
      for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece) + ", reads of " + std::to_string(limit));
        fw::BodyDecoder decoder(coded.lines);
        std::string raw;
        std::string got;
        std::vector<std::uint8_t> out;
        // Decodes what has come into reads; false at an error.
        const auto drain = [&]() -> std::expected<void, std::string> {
          for (;;) {
            std::string_view in(raw);
            auto decoded_now = decoder.decode(in, out, limit);
            raw.erase(0, raw.size() - in.size());
            if (!decoded_now) return decoded_now;
            if (out.size() < limit) return {};
            got.append(out.begin(), out.end());
            out.clear();
          }
        };
        std::string outcome;
        for (std::size_t at = 0; at < coded.bytes.size() && outcome.empty(); at += piece) {
          raw += coded.bytes.substr(at, piece);
          if (auto drained = drain(); !drained) outcome = drained.error();
        }
        if (outcome.empty()) {
          if (auto finished = decoder.finish(); !finished) outcome = finished.error();
        }
        got.append(out.begin(), out.end());
        EXPECT_EQ(outcome, c.outcome);
        if (outcome.empty()) {
          EXPECT_TRUE(got == expected) << got.size() << " bytes, " << expected.size() << " expected";
          EXPECT_TRUE(raw.empty()) << raw.size() << " bytes left";
        } else if (!c.name.ends_with("zeroed")) {
          EXPECT_TRUE(got == pattern_body(got.size()));
        }
      }
    }
  }
}

TEST(HttpRequestSpec, MethodsAndHeadersMustBeValid) {
  struct Case {
    std::string method;
    std::pair<std::string, std::string> header;
    std::string error;
  };
  const Case cases[] = {
      {"GET", {"X-A", "b"}, ""},
      {"PATCH", {"x_a", "b c\td"}, ""},
      {"GET /x HTTP/1.1\r\n", {"X-A", "b"}, "invalid HTTP method: GET /x HTTP/1.1\r\n"},
      {"", {"X-A", "b"}, "invalid HTTP method: "},
      {"GET", {"X A", "b"}, "invalid header name: X A"},
      {"GET", {"X-A", "b\r\nHost: other"}, "invalid value of the header X-A"},
      {"GET", {"X-A", std::string("b\0c", 3)}, "invalid value of the header X-A"},
  };
  for (const Case& c : cases) {
    fw::HttpRequestSpec spec;
    spec.method = c.method;
    spec.headers = {c.header};
    auto checked = fw::check_request_spec(spec);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

}  // namespace
