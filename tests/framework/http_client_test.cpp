#include "framework/http/http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "common/json_lines_process.hpp"
#include "common/reply_capture.hpp"
#include "common/thread_limit.hpp"
#include "framework/http/body_decoder.hpp"
#include "framework/http/cookie_store.hpp"
#include "loopback_http_server.hpp"
#include "temp_folder.hpp"

// The test executable is linked with libcurl's curl_multi_add_handle
// wrapped: the next `refused_transfers` transfers are refused, as when
// memory runs out.
std::atomic<int> refused_transfers{0};

extern "C" CURLMcode __real_curl_multi_add_handle(CURLM* multi, CURL* easy);
extern "C" CURLMcode __wrap_curl_multi_add_handle(CURLM* multi, CURL* easy) {
  for (int left = refused_transfers.load(); left > 0;) {
    if (refused_transfers.compare_exchange_weak(left, left - 1)) return CURLM_OUT_OF_MEMORY;
  }
  return __real_curl_multi_add_handle(multi, easy);
}

// The test executable's getaddrinfo stands in for the C library's, libcurl's
// lookups among the calls: a name ending in ".slow.test" is answered as
// 127.0.0.1 after kSlowLookup; any other goes to the C library.
constexpr auto kSlowLookup = std::chrono::milliseconds(100);
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) noexcept {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::string_view(node).ends_with(".slow.test")) {
    std::this_thread::sleep_for(kSlowLookup);
    node = "127.0.0.1";
  }
  return next(node, service, hints, found);
}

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
    // Two deflate streams of the same parts, the zlib format and raw.
    const std::string first_zlib = zlib(body.substr(0, 10240));
    const std::string second_zlib = zlib(body.substr(10240));
    const std::string first_raw = raw(body.substr(0, 10240));
    const std::string second_raw = raw(body.substr(10240));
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
        {"deflate-padded", {{"deflate"}, zlib(body) + std::string(100, '\0')}},
        {"deflate-padded-gzip", {{"deflate, gzip"}, gzip(zlib(body) + std::string(100, '\0'))}},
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
        // followed by what is no member; a deflate stream followed by more
        // than zero bytes, at any layer; a chain cut or garbled.
        {"members/cut", {{"gzip"}, first + front(second)}},
        {"members/head", {{"gzip"}, first + "\x1f\x8c" + second.substr(2)}},
        {"members/garbage", {{"gzip"}, first + second + "<html>"}},
        {"members/after-padding", {{"gzip"}, first + std::string(10, '\0') + second}},
        {"members/zeroed", {{"gzip"}, first + zeroed(second, second.size() / 2)}},
        {"deflate/two-streams", {{"deflate"}, first_zlib + second_zlib}},
        {"deflate/garbage", {{"deflate"}, first_zlib + "garbage"}},
        {"deflate/after-padding", {{"deflate"}, first_zlib + std::string(10, '\0') + second_zlib}},
        {"raw-deflate/two-streams", {{"deflate"}, first_raw + second_raw}},
        {"deflate-gzip/inner-two-streams", {{"deflate, gzip"}, gzip(first_zlib + second_zlib)}},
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

// Answers a server writes as they stand, each ending in the body "hello":
// "/raw/<n>" answers the n-th. libcurl reads the status after blanks and
// takes only a head's first line for its status line.
const std::vector<std::string> kRawAnswers = {
    "HTTP/1.1  100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 \t100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 103 Early Hints\r\nHTTP/1.1 200 OK: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1  200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\n"
    "Content-Length: 5\r\n\r\nhello",
    // A trailer's lines and its blank line come after the head was answered.
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\nHTTP/1.1 200 OK: x\r\n\r\n",
};
// The names of the cookies set by "/set-cookies/<round>", in the order they are set.
std::vector<std::string> round_cookie_names(int round) {
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("r" + std::to_string(round) + "_" + std::to_string(i));
  return names;
}

// The names of the cookies in a Cookie header.
std::set<std::string> sent_names(std::string_view header) {
  std::set<std::string> names;
  for (std::size_t at = 0; at < header.size();) {
    const std::size_t end = std::min(header.find("; ", at), header.size());
    const std::string_view cookie = header.substr(at, end - at);
    names.emplace(cookie.substr(0, cookie.find('=')));
    at = end + 2;
  }
  return names;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The file's permission bits in octal.
std::string mode_of(const std::filesystem::path& file) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(std::filesystem::status(file).permissions()));
  return mode;
}

// The names of the cookies a jar file keeps, by domain.
std::map<std::string, std::set<std::string>> jar_names(const std::filesystem::path& file) {
  std::map<std::string, std::set<std::string>> names;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> fields;
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
      at = tab == std::string::npos ? tab : tab + 1;
    }
    if (fields.size() == 7) names[fields[0]].insert(fields[5]);
  }
  return names;
}

// "/refused/<n>": answers the client refuses.
const std::vector<std::string> kRefusedAnswers = {
    "HTTP/200 OK\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/23110 Found\r\nContent-Length: 5\r\n\r\nhello",
};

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
  } else if (r.target.starts_with("/set-cookies/")) {
    std::string cookies;
    for (const std::string& name : round_cookie_names(std::stoi(r.target.substr(13)))) {
      cookies += "Set-Cookie: " + name + "=v; Path=/; Max-Age=3600\r\n";
    }
    S::respond(fd, 200, "", cookies);
  } else if (r.target.starts_with("/set-long-cookies/")) {
    // 50 cookies of 96 bytes each.
    std::string cookies;
    for (int i = 10; i < 60; ++i) {
      cookies += "Set-Cookie: long" + r.target.substr(18) + "_" + std::to_string(i) + "=" + std::string(87, 'x') +
                 "; Path=/; Max-Age=3600\r\n";
    }
    S::respond(fd, 200, "", cookies);
  } else if (r.target.starts_with("/set-aside/")) {
    // 49 cookies for a path no other request goes to.
    std::string cookies;
    for (int i = 0; i < 49; ++i) {
      cookies +=
          "Set-Cookie: aside" + r.target.substr(11) + "_" + std::to_string(i) + "=v; Path=/aside; Max-Age=3600\r\n";
    }
    S::respond(fd, 200, "", cookies);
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
  } else if (r.target.starts_with("/raw/")) {
    S::write_text(fd, kRawAnswers.at(std::stoul(r.target.substr(5))));
  } else if (r.target.starts_with("/refused/")) {
    S::write_text(fd, kRefusedAnswers.at(std::stoul(r.target.substr(9))));
  } else if (r.target == "/cut-at-half") {
    // Half of a body of 100,000 bytes, then the connection closes.
    S::write_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern_body(50000));
    ::shutdown(fd, SHUT_RDWR);
  } else if (r.target == "/set-cookie-elsewhere") {
    S::respond(fd, 200, "", "Set-Cookie: elsewhere=1; Domain=example.test; Path=/; Max-Age=3600\r\n");
  } else if (r.target == "/head") {
    S::respond(fd, 200, r.head);
  } else if (r.target == "/silent") {
    S::hold(fd, stopping);
  } else if (r.target == "/stall-body" || r.target == "/stall-body-h2") {
    // "-h2": a status line that reads HTTP/2, which libcurl takes on a plain connection too.
    S::write_text(fd, std::string(r.target.ends_with("-h2") ? "HTTP/2 200" : "HTTP/1.1 200 OK") +
                          "\r\nContent-Length: 1000000\r\n\r\n" + std::string(65536, 'x'));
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
  // How reading a body that breaks off ends, in pieces of `piece` bytes: the
  // error's text, or what came instead of it. `received` gets the whole
  // pieces before.
  std::string read_to_error(fw::HttpClient& client, fw::HttpRequestId id, std::size_t piece, std::string& received) {
    for (;;) {
      fw::Reply part = step([&](fw::ReplyChannel r) { client.read_body(kMain, id, piece, r); });
      if (!part.ok) return error(part);
      if (!part.bytes || Json::parse(part.json)["done"] != false || part.bytes->size() != piece) {
        return "a piece of " + std::to_string(part.bytes ? part.bytes->size() : 0) + " bytes, " + part.json +
               ", after " + std::to_string(received.size());
      }
      received.append(part.bytes->begin(), part.bytes->end());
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
      {"deflate-padded", {7, kDefault}},
      {"deflate-padded-gzip", {4095, kDefault}},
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
      {"/coded/deflate/two-streams", "Invalid compressed data"},
      {"/coded/deflate/garbage", "Invalid compressed data"},
      {"/coded/deflate/after-padding", "Invalid compressed data"},
      {"/coded/raw-deflate/two-streams", "Invalid compressed data"},
      {"/coded/deflate-gzip/inner-two-streams", "Invalid compressed data"},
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
      std::string received;
      const std::string outcome = read_to_error(client_, id, piece, received);
      EXPECT_EQ(outcome, "error sending request for url (" + server_.url(c.path) + "): " + c.reason);
      // A stream broken in its middle decodes to bytes of its own before the error.
      if (!c.path.ends_with("zeroed")) {
        EXPECT_TRUE(received == pattern_body(received.size()));
      }
      // The 16 bytes that came before the connection closed arrive in whole
      // pieces, however soon the close came.
      if (c.path == "/cut-chunks") {
        EXPECT_EQ(received.size(), 16 / piece * piece);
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

// An HTTPS server that speaks HTTP/2 too cuts a body before its end: over
// HTTP/2 it resets the stream, with an error code or without one (which
// libcurl 7.88 takes for the body's end), over HTTP/1.1 it closes the
// connection. The client speaks HTTP/1.1 only, and the read where the cut
// shows answers an error, never done.
TEST_F(HttpClientTest, ABodyCutOverHttpsEndsWithAnErrorOnTheReadWhereItShows) {
  testing_support::TempFolder folder;
  testing_support::JsonLinesProcess server({NODE_EXECUTABLE, H2_RESET_SERVER, folder.path().string()});
  const auto listening =
      server.wait_for([](const Json& line) { return line.contains("port"); }, std::chrono::seconds(30));
  ASSERT_TRUE(listening) << "the HTTPS test server did not start";
  const std::string origin = "https://127.0.0.1:" + std::to_string((*listening)["port"].get<int>());
  auto https = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", origin + "/*"}}}, {}});
  ASSERT_TRUE(https) << https.error();
  fw::HttpSettings settings;
  settings.trusted_certificates = folder.path() / "ca.pem";
  fw::HttpClient client(settings);
  for (const std::string code : {"NO_ERROR", "INTERNAL_ERROR"}) {
    for (const std::size_t piece : {std::size_t{1000}, fw::HttpClient::kDefaultChunk}) {
      SCOPED_TRACE(code + " in pieces of " + std::to_string(piece));
      const std::string url = origin + "/reset/" + code;
      const auto id = fetch_url(client, *https, url);
      const Json head = send(client, id);
      EXPECT_EQ(head["status"], 200);
      EXPECT_TRUE(std::ranges::any_of(head["headers"], [](const Json& h) {
        return h == Json::array({"x-http-version", "1.1"});
      })) << head.dump();
      std::string received;
      EXPECT_EQ(read_to_error(client, id, piece, received),
                "error sending request for url (" + url + "): Connection terminated unexpectedly");
      EXPECT_EQ(received.size(), piece < 5000 ? 5000u : 0u);
    }
  }
  EXPECT_EQ(client.open_requests(), 0u);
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

// Answers that each set 50 new cookies: a request sends, and the jar keeps,
// no more of them than a domain keeps, and those the newest.
TEST_F(HttpClientTest, ADomainKeepsItsNewestCookiesWithinTheBound) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  std::vector<std::string> in_order;
  std::set<std::string> sent;
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    for (int round = 0; round < 8; ++round) {
      auto id = fetch(client, "/set-cookies/" + std::to_string(round));
      send(client, id);
      body(client, id);
      std::ranges::copy(round_cookie_names(round), std::back_inserter(in_order));
    }
    auto id = fetch(client, "/cookie");
    send(client, id);
    sent = sent_names(body(client, id));
  }
  EXPECT_LE(sent.size(), fw::CookieStore::kPerDomain);
  EXPECT_GE(sent.size(), fw::CookieStore::kPerDomainTrimmed);
  const std::set<std::string> newest(in_order.end() - static_cast<std::ptrdiff_t>(sent.size()), in_order.end());
  EXPECT_EQ(sent, newest);
  EXPECT_EQ(jar_names(jar)["127.0.0.1"], newest);
}

// A jar of 20,000 cookies: 200 for the test server's host and 100 for each of
// 200 other domains, each domain's oldest first. What is read stays within
// the bound, and each domain keeps its newest.
TEST_F(HttpClientTest, CookiesPastTheBoundAreDroppedWhenTheJarIsRead) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  std::vector<std::string> ours;
  {
    std::ofstream out(jar);
    for (int i = 0; i < 200; ++i) {
      ours.push_back("old" + std::to_string(i));
      out << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\t" << ours.back() << "\tv\n";
    }
    for (int domain = 0; domain < 200; ++domain) {
      for (int i = 0; i < 100; ++i) out << "h" << domain << ".example\tFALSE\t/\tFALSE\t4102444800\tc" << i << "\tv\n";
    }
  }
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    auto id = fetch(client, "/cookie");
    send(client, id);
    const std::set<std::string> sent = sent_names(body(client, id));
    EXPECT_LE(sent.size(), fw::CookieStore::kPerDomain);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(sent, std::set<std::string>(ours.end() - static_cast<std::ptrdiff_t>(sent.size()), ours.end()));
    // A new cookie has the jar written.
    id = fetch(client, "/set-cookie");
    send(client, id);
    body(client, id);
  }
  std::size_t kept = 0;
  for (const auto& [domain, names] : jar_names(jar)) {
    kept += names.size();
    if (!domain.starts_with('h')) continue;
    std::set<std::string> newest;
    for (std::size_t i = 100 - names.size(); i < 100; ++i) newest.insert("c" + std::to_string(i));
    EXPECT_EQ(names, newest) << domain;
  }
  EXPECT_LE(kept, fw::CookieStore::kInAll);
  EXPECT_TRUE(jar_names(jar)["127.0.0.1"].contains("session"));
}

// The jar holds the sessions of the page's servers: it is readable by its
// owner only, whatever was there before.
TEST_F(HttpClientTest, TheJarFileIsReadableByItsOwnerOnly) {
  struct Case {
    std::string before;
    std::string left;  // a file readable by all, "" none
  };
  const Case cases[] = {
      {"no jar", ""}, {"a jar readable by all", ".cookies"}, {"a part readable by all", ".cookies.part"}};
  for (const Case& c : cases) {
    testing_support::TempFolder cache;
    const auto jar = cache.path() / ".cookies";
    if (!c.left.empty()) {
      std::ofstream(cache.path() / c.left) << "# Netscape HTTP Cookie File\n";
      std::filesystem::permissions(cache.path() / c.left, std::filesystem::perms(0644));
    }
    {
      fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
      auto id = fetch(client, "/set-cookie");
      send(client, id);
      body(client, id);
    }
    EXPECT_EQ(mode_of(jar), "600") << c.before;
    EXPECT_NE(file_text(jar).find("session\tabc123"), std::string::npos) << c.before;
  }
  // A jar that the run does not change is kept to its owner too.
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  std::ofstream(jar) << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\ta\t1\n";
  std::filesystem::permissions(jar, std::filesystem::perms(0644));
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    auto id = fetch(client, "/cookie");
    send(client, id);
    EXPECT_EQ(body(client, id), "a=1");
  }
  EXPECT_EQ(mode_of(jar), "600");
}

// A change is written once the interval has passed, or when the client ends
// before that.
TEST_F(HttpClientTest, TheJarIsWrittenAfterTheIntervalOrWhenTheClientEnds) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::hours(1)});
    auto id = fetch(client, "/set-cookie");
    send(client, id);
    body(client, id);
    EXPECT_FALSE(std::filesystem::exists(jar));
  }
  EXPECT_NE(file_text(jar).find("session\tabc123"), std::string::npos);

  std::filesystem::remove(jar);
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::milliseconds(100)});
  auto id = fetch(client, "/set-cookie");
  send(client, id);
  body(client, id);
  // The client, waiting for nothing else, wakes for the write.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(jar) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(file_text(jar).find("session\tabc123"), std::string::npos);
}

// A server sets 100 cookies of 96 bytes, more than one Cookie line takes:
// the page's own cookie still goes, in the one line, and the jar's give way
// within the line's bound.
TEST_F(HttpClientTest, ThePagesCookieGoesOutWhenTheJarsFillTheLine) {
  for (int round = 0; round < 2; ++round) {
    const auto id = fetch(client_, "/set-long-cookies/" + std::to_string(round));
    send(client_, id);
    body(client_, id);
  }
  const auto id = fetch(client_, "/head", "GET", {{"Cookie", "auth=TOKEN"}});
  send(client_, id);
  const std::string head = body(client_, id);
  const std::size_t at = head.find("\r\nCookie: ");
  ASSERT_NE(at, std::string::npos) << head;
  EXPECT_EQ(at, head.rfind("\r\nCookie:"));
  const std::size_t start = at + 10;
  const std::string line = head.substr(start, head.find("\r\n", start) - start);
  EXPECT_TRUE(line.ends_with("; auth=TOKEN"))
      << line.size() << " bytes: " << line.substr(line.size() > 40 ? line.size() - 40 : 0);
  EXPECT_LE(line.size(), fw::CookieStore::kLineBytes);
  EXPECT_GT(line.size(), fw::CookieStore::kLineBytes - 100);
}

// `session` is set once and goes with every request while four answers set
// 49 cookies each for a path of its domain that no request goes to: past
// the domain's bound, the cookies that went nowhere give way.
TEST_F(HttpClientTest, ACookieInUseOutlivesNewerOnesPastTheBoundOfItsDomain) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    auto id = fetch(client, "/set-cookie");
    send(client, id);
    body(client, id);
    for (int round = 0; round < 4; ++round) {
      id = fetch(client, "/set-aside/" + std::to_string(round));
      send(client, id);
      body(client, id);
    }
    id = fetch(client, "/cookie");
    send(client, id);
    EXPECT_EQ(body(client, id), "session=abc123");
  }
  const std::set<std::string> kept = jar_names(jar)["127.0.0.1"];
  EXPECT_TRUE(kept.contains("session"));
  EXPECT_TRUE(kept.contains("aside3_48"));
  EXPECT_FALSE(kept.contains("aside0_0"));
  EXPECT_LE(kept.size(), fw::CookieStore::kPerDomain);
}

// The same among all domains: a jar at the bound in all, whose domain
// "localhost" has `session` first (set longest ago) and 149 cookies for a
// path no request goes to. A request to localhost sends `session`; the
// cookies the test server's address then sets take the jar past the bound,
// and the fullest domains give up what they sent or were set longest ago.
TEST_F(HttpClientTest, ACookieInUseOutlivesNewerOnesPastTheBoundOfAllDomains) {
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  {
    std::ofstream out(jar);
    out << "localhost\tFALSE\t/\tFALSE\t4102444800\tsession\tabc\n";
    for (int i = 0; i < 149; ++i) out << "localhost\tFALSE\t/aside\tFALSE\t4102444800\tl" << i << "\tv\n";
    for (int domain = 0; domain < 21; ++domain) {
      for (int i = 0; i < 150; ++i) out << "h" << domain << ".example\tFALSE\t/\tFALSE\t4102444800\tc" << i << "\tv\n";
    }
  }
  const std::string localhost = "http://localhost:" + std::to_string(server_.port());
  auto both =
      fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server_.url("/*")}}, Json{{"url", localhost + "/*"}}}, {}});
  ASSERT_TRUE(both);
  {
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
    auto id = fetch_url(client, *both, localhost + "/cookie");
    send(client, id);
    EXPECT_EQ(body(client, id), "session=abc");
    id = fetch(client, "/set-cookies/0");
    send(client, id);
    body(client, id);
    id = fetch_url(client, *both, localhost + "/cookie");
    send(client, id);
    EXPECT_EQ(body(client, id), "session=abc");
  }
  auto kept = jar_names(jar);
  EXPECT_TRUE(kept["localhost"].contains("session"));
  EXPECT_FALSE(kept["localhost"].contains("l0"));
  EXPECT_LT(kept["h0.example"].size(), 150u);
  EXPECT_TRUE(kept["h0.example"].contains("c149"));
  EXPECT_FALSE(kept["h0.example"].contains("c0"));
  std::size_t in_all = 0;
  for (const auto& [domain, names] : kept) in_all += names.size();
  EXPECT_LE(in_all, fw::CookieStore::kInAll);
}

// A jar that is no regular file is not read, without waiting for it, and
// that is said once; requests are answered and cookies kept for the run all
// the same. A write that cannot replace a folder is said once however often
// it is tried, and leaves no part beside it.
TEST_F(HttpClientTest, AJarThatIsNoRegularFileIsNotReadAndSaidSo) {
  struct Case {
    std::string what;
    std::function<bool(const std::filesystem::path&)> make;
    std::size_t writes_said;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, 0},
      {"a folder", [](const std::filesystem::path& path) { return std::filesystem::create_directory(path); }, 1},
  };
  const auto times = [](std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    testing_support::TempFolder cache;
    const auto jar = cache.path() / ".cookies";
    ASSERT_TRUE(c.make(jar)) << c.what;
    testing::internal::CaptureStderr();
    std::string sent;
    testing_support::ReplyCapture sending;  // outlives the client, which may answer late
    {
      fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::milliseconds(50)});
      auto id = fetch(client, "/set-cookie");
      client.send(kMain, id, sending.channel());
      const auto head = sending.wait_for(1);
      // A client still waiting to open the FIFO is let go, for the test to end.
      if (std::filesystem::is_fifo(jar)) support::UniqueFd(::open(jar.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      EXPECT_TRUE(head.size() == 1 && head[0].ok) << c.what << ": the head came " << head.size() << " times";
      if (head.size() == 1 && head[0].ok) body(client, id);
      id = fetch(client, "/cookie");
      send(client, id);
      sent = body(client, id);
      // Writes are tried every 50 ms meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent, "session=abc123") << c.what;
    EXPECT_EQ(times(said, "is not read: it is not a regular file"), 1u) << c.what << ": " << said;
    EXPECT_EQ(times(said, "could not be written"), c.writes_said) << c.what << ": " << said;
    EXPECT_EQ(said.find("abc123"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(cache.path() / ".cookies.part")) << c.what;
  }
}

// A write of the jar that fails (a limit on the size of files stands in for
// a full disk) leaves the old jar whole and no part, is said once however
// often it is tried, and is made again after the interval, and when the
// client ends.
TEST_F(HttpClientTest, AJarWriteThatFailsIsSaidAndMadeAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Standard error into a pipe, which the limit does not hold back.
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) std::_Exit(2);
        const int stderr_copy = ::dup(2);
        ::dup2(pipe_ends[1], 2);
        std::string said;
        const auto writes_said = [&] {
          char buffer[4096];
          for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
          std::size_t times = 0;
          for (std::size_t at = said.find("could not be written"); at != std::string::npos;
               at = said.find("could not be written", at + 1)) {
            ++times;
          }
          return times;
        };
        const auto wait_until = [](const std::function<bool()>& done) {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        };
        std::signal(SIGXFSZ, SIG_IGN);
        const auto limit_files_to = [](rlim_t bytes) {
          rlimit limit{};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = bytes;
          ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        std::string report;
        {
          testing_support::TempFolder cache;
          const auto jar = cache.path() / ".cookies";
          const std::string old_jar = "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\told\t1\n";
          std::ofstream(jar) << old_jar;
          const auto fetch_and_read = [&](fw::HttpClient& client, std::string_view path) {
            const auto id = fetch(client, path);
            send(client, id);
            body(client, id);
          };
          {
            // Writes tried every 100 ms fail, the last too when the client ends.
            fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::milliseconds(100)});
            limit_files_to(10);
            fetch_and_read(client, "/set-cookie");
            wait_until([&] { return writes_said() > 0; });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          }
          report += "said " + std::to_string(writes_said());
          report += file_text(jar) == old_jar ? ", old jar whole" : ", old jar changed";
          report += std::filesystem::exists(cache.path() / ".cookies.part") ? ", part left" : ", no part";
          {
            // A write that failed is made again after the interval.
            fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::milliseconds(100)});
            fetch_and_read(client, "/set-cookie");
            wait_until([&] { return writes_said() > 1; });
            report += ", said " + std::to_string(writes_said());
            limit_files_to(RLIM_INFINITY);
            wait_until([&] { return file_text(jar).find("session\tabc123") != std::string::npos; });
            report += file_text(jar).find("session\tabc123") != std::string::npos ? ", written after the interval"
                                                                                  : ", not written again";
          }
          {
            // A write due every 2 s fails once; the client ends before the next.
            fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar, std::chrono::seconds(2)});
            limit_files_to(10);
            fetch_and_read(client, "/set-cookies/0");
            wait_until([&] { return writes_said() > 2; });
            report += ", said " + std::to_string(writes_said());
            limit_files_to(RLIM_INFINITY);
          }
          report += file_text(jar).find("r0_0\tv") != std::string::npos ? ", written at the end" : ", lost at the end";
        }
        report += said.find("abc123") == std::string::npos ? ", no value said" : ", a value said";
        ::dup2(stderr_copy, 2);
        std::fprintf(stderr, "%s\n", report.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "said 1, old jar whole, no part, said 2, written after the interval, said 3, written at the end, no value said");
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

// The tests that wait on the clock: time-outs of a few seconds.
TEST_F(HttpClientTest, AServerThatNeverAnswersEndsWithATimeOut) {
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(1), {}});
  auto id = fetch(client, "/silent");
  EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client.send(kMain, id, r); })),
            "the request to " + server_.url("/silent") + " timed out");
  EXPECT_EQ(client.open_requests(), 0u);
}

// An answer whose status line reads HTTP/2 holds its connection like any other.
// Three seconds: the heads of the six that hold the host's connections come
// within them on a busy machine too.
TEST_F(HttpClientTest, AWaitForAConnectionEndsWithATimeOut) {
  for (const std::string stall : {"/stall-body", "/stall-body-h2"}) {
    SCOPED_TRACE(stall);
    fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(3), {}});
    for (std::size_t i = 0; i < fw::HttpClient::kConnectionsPerHost; ++i) {
      EXPECT_EQ(send(client, fetch(client, stall))["status"], 200);
    }
    auto id = fetch(client, "/hello");
    EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client.send(kMain, id, r); })),
              "the request to " + server_.url("/hello") + " timed out");
    EXPECT_EQ(client.open_requests(), fw::HttpClient::kConnectionsPerHost);
  }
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
      {"deflate-padded", ""},
      {"deflate-padded-gzip", ""},
      {"spelled", ""},
      {"empty-chain", ""},
      {"gzip-br", ""},
      {"members/cut", "the compressed body ends early"},
      {"gzip-gzip/inner-cut", "the compressed body ends early"},
      {"members/garbage", "Invalid compressed data"},
      {"members/after-padding", "Invalid compressed data"},
      {"deflate/two-streams", "Invalid compressed data"},
      {"deflate/garbage", "Invalid compressed data"},
      {"deflate/after-padding", "Invalid compressed data"},
      {"raw-deflate/two-streams", "Invalid compressed data"},
      {"deflate-gzip/inner-two-streams", "Invalid compressed data"},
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

// Interim heads, blanks before a status code, a status line among a head's
// headers and a trailer: the page gets one head, libcurl's status and the
// body, and a read that already waits gets bytes.
TEST_F(HttpClientTest, OnlyTheFinalHeadAnswersTheSend) {
  for (std::size_t n = 0; n < kRawAnswers.size(); ++n) {
    SCOPED_TRACE(kRawAnswers[n]);
    const auto id = fetch(client_, "/raw/" + std::to_string(n));
    testing_support::ReplyCapture steps;
    client_.send(kMain, id, steps.channel());
    client_.read_body(kMain, id, 1, steps.channel());
    client_.read_body(kMain, id, 1024, steps.channel());
    const auto replies = steps.wait_for(3);
    ASSERT_EQ(replies.size(), 3u);
    const Json head = value(replies[0]);
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_FALSE(std::ranges::any_of(head["headers"], [](const Json& h) { return h[0] == "X-Early"; })) << head;
    EXPECT_EQ(testing_support::value_json(replies[1]), R"({"data":[104],"done":false})");
    EXPECT_EQ(testing_support::value_json(replies[2]), R"({"data":[101,108,108,111],"done":true})");
    EXPECT_EQ(steps.replies().size(), 3u);
  }
  // Status lines libcurl reads with the code 0 or 3110, and a switch of
  // protocols no request asked for, answer no head.
  for (std::size_t n = 0; n < kRefusedAnswers.size(); ++n) {
    const std::string path = "/refused/" + std::to_string(n);
    const auto id = fetch(client_, path);
    EXPECT_EQ(error(step([&](fw::ReplyChannel r) { client_.send(kMain, id, r); })),
              "error sending request for url (" + server_.url(path) + "): Unsupported response code in HTTP response");
  }
  EXPECT_EQ(client_.open_requests(), 0u);
}

// The framing and connection headers come from the URL and the body alone:
// a page's Content-Length cannot make part of its body a second request, nor
// its Host choose another host's cookies.
TEST_F(HttpClientTest, ThePageCannotSetTheFramingOrTheHost) {
  const std::vector<std::pair<std::string, std::string>> framing = {
      {"Content-Length", "3"},     {"Transfer-Encoding", "chunked"}, {"Connection", "close"},
      {"Keep-Alive", "timeout=1"}, {"Upgrade", "websocket"},         {"TE", "trailers"},
      {"Trailer", "X-Sum"},        {"Proxy-Connection", "close"},    {"Host", "example.test"}};
  auto id = fetch(client_, "/echo", "POST", framing, "0123456789");
  send(client_, id);
  EXPECT_EQ(body(client_, id), "POST|-|-|0123456789");
  id = fetch(client_, "/head");
  send(client_, id);
  body(client_, id);
  ASSERT_EQ(server_.requests().size(), 2u);
  const HttpTestRequest posted = server_.requests()[0];
  EXPECT_EQ(header_of(posted, "content-length"), "10");
  EXPECT_EQ(header_of(posted, "host"), server_.url("").substr(7));
  for (const auto& [name, value] : framing) {
    if (name == "Content-Length" || name == "Host") continue;
    EXPECT_EQ(posted.head.find(name + ": " + value), std::string::npos) << posted.head;
  }

  // Cookies are the URL's host's: a page's Host neither picks another host's
  // cookies nor lets that host's Set-Cookie in.
  testing_support::TempFolder cache;
  const auto jar = cache.path() / ".cookies";
  std::ofstream(jar) << "example.test\tFALSE\t/\tFALSE\t4102444800\tbackend\tsecret\n";
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(30), jar});
  const std::vector<std::pair<std::string, std::string>> elsewhere = {{"Host", "example.test"}};
  id = fetch(client, "/set-cookie-elsewhere", "GET", elsewhere);
  send(client, id);
  body(client, id);
  id = fetch(client, "/cookie", "GET", elsewhere);
  send(client, id);
  EXPECT_EQ(body(client, id), "-");

  // The page's Cookie header and the jar's cookies go out as one line.
  id = fetch(client, "/set-cookie");
  send(client, id);
  body(client, id);
  id = fetch(client, "/head", "GET", {{"Cookie", "page=1"}});
  send(client, id);
  const std::string head = body(client, id);
  EXPECT_NE(head.find("\r\nCookie: session=abc123; page=1"), std::string::npos) << head;
  EXPECT_EQ(head.find("Cookie:"), head.rfind("Cookie:")) << head;
}

// The server closes the connection half-way through the body before the page
// reads: the bytes that came are read first, whenever the page reads, then
// the error.
TEST_F(HttpClientTest, TheBytesBeforeACutReachAPageThatReadsLate) {
  const auto id = fetch(client_, "/cut-at-half");
  send(client_, id);
  // Time for the client to take in what came and see the connection close.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string received;
  std::string outcome;
  for (;;) {
    const fw::Reply part = step([&](fw::ReplyChannel r) { client_.read_body(kMain, id, 1000, r); });
    if (!part.ok) {
      outcome = error(part);
      break;
    }
    ASSERT_TRUE(part.bytes);
    ASSERT_EQ(Json::parse(part.json)["done"], false);
    received.append(part.bytes->begin(), part.bytes->end());
  }
  EXPECT_TRUE(received == pattern_body(50000)) << received.size() << " bytes";
  EXPECT_EQ(outcome,
            "error sending request for url (" + server_.url("/cut-at-half") + "): Connection terminated unexpectedly");
  EXPECT_EQ(client_.open_requests(), 0u);
}

// A server that writes what no request asked for, 0.3 s after its answer to
// "/first", and answers every request with its method and target.
class StrayServer {
 public:
  explicit StrayServer(std::string host = "127.0.0.1")
      : server_(
            [this](const HttpTestRequest& r, int fd, const std::atomic<bool>&) {
              LoopbackHttpServer::respond(fd, 200, r.method + " " + r.target);
              if (r.target == "/first") {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                LoopbackHttpServer::write_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray");
                written_.store(true);
              }
            },
            0, std::move(host)) {}
  std::string url(std::string_view path) const { return server_.url(path); }
  void wait_for_the_stray() const {
    while (!written_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  std::atomic<bool> written_{false};
  LoopbackHttpServer server_;
};

// A whole request under `scope` (a POST sends "{}"): the body, or what came instead.
std::string exchange(fw::HttpClient& client, const fw::UrlScope& scope, const std::string& url,
                     const std::string& method = "GET") {
  fw::HttpRequestSpec spec;
  spec.method = method;
  spec.url = *fw::check_url_scope(scope, url);
  if (method == "POST") spec.body = std::vector<std::uint8_t>{'{', '}'};
  const auto id = *client.fetch(std::move(spec), scope, kMain);
  testing_support::ReplyCapture steps;
  client.send(kMain, id, steps.channel());
  client.read_body(kMain, id, 1024, steps.channel());
  const auto replies = steps.wait_for(2);
  return replies.size() == 2 && replies[1].ok && replies[1].bytes
             ? std::string(replies[1].bytes->begin(), replies[1].bytes->end())
             : "no answer";
}

// A server writes a second answer on a kept connection that no request
// asked for: the next request goes on a new connection and gets its own
// answer, and so does every one after it.
TEST(HttpClientConnections, AnAnswerNobodyAskedForAnswersNoRequest) {
  const StrayServer server;
  auto scope = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", server.url("/*")}}}, {}});
  ASSERT_TRUE(scope);
  fw::HttpClient client(fw::HttpSettings{});
  EXPECT_EQ(exchange(client, *scope, server.url("/first")), "GET /first");
  server.wait_for_the_stray();
  EXPECT_EQ(exchange(client, *scope, server.url("/order"), "POST"), "POST /order");
  EXPECT_EQ(exchange(client, *scope, server.url("/after")), "GET /after");
  EXPECT_EQ(client.open_requests(), 0u);
}

// Requests that waited for a connection of their host, whose transfers
// libcurl refuses to start: each ends with the error and gives back its
// connection, and the host's next request is served at once.
TEST_F(HttpClientTest, ARequestThatCannotStartGivesBackItsConnection) {
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(5), {}});
  std::vector<fw::HttpRequestId> holding;
  for (std::size_t i = 0; i < fw::HttpClient::kConnectionsPerHost; ++i) {
    holding.push_back(fetch(client, "/stall-body"));
    EXPECT_EQ(send(client, holding.back())["status"], 200);
  }
  testing_support::ReplyCapture sending;
  for (std::size_t i = 0; i < fw::HttpClient::kConnectionsPerHost; ++i) {
    client.send(kMain, fetch(client, "/hello"), sending.channel());
  }
  refused_transfers.store(static_cast<int>(fw::HttpClient::kConnectionsPerHost));
  for (auto id : holding) EXPECT_EQ(value(step([&](fw::ReplyChannel r) { client.cancel(kMain, id, r); })), nullptr);
  for (const auto& reply : sending.wait_for(fw::HttpClient::kConnectionsPerHost)) {
    EXPECT_EQ(error(reply), "error sending request for url (" + server_.url("/hello") + "): Out of memory");
  }
  EXPECT_EQ(refused_transfers.load(), 0);
  const auto id = fetch(client, "/hello");
  EXPECT_EQ(send(client, id)["status"], 200);
  EXPECT_EQ(body(client, id), "hello");
  EXPECT_EQ(client.open_requests(), 0u);
}

// In the child of a death test: network and mount namespaces of its own,
// loopback up, whose name server takes every query and answers none (each
// waits 30 s for its answer, five times over). A step that fails ends the
// child with 2.
void isolate_with_a_silent_name_server() {
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "cannot %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
  };
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) fail("make the namespaces");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make the mounts private");
  // The file lives in a folder of the namespace's own, gone with the process.
  if (::mount("none", "/tmp", "tmpfs", 0, "size=1m") != 0) fail("mount a folder");
  std::ofstream("/tmp/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
  if (::mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) fail("mount resolv.conf");
  ifreq loopback{};
  std::strcpy(loopback.ifr_name, "lo");
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) fail("bring lo up");
  // The name server's socket stays open until the child ends.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind port 53");
}

// The skips of the tests that make namespaces in a child.
#define SKIP_WITHOUT_NAMESPACES()                                                                     \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make network and mount namespaces";            \
  if (::access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to stand in for"; \
  GTEST_FLAG_SET(death_test_style, "threadsafe")

// A request canceled during its name lookup does not make the next request
// wait for that lookup.
TEST(HttpClientLookup, ACanceledLookupHoldsUpNoOtherRequest) {
  SKIP_WITHOUT_NAMESPACES();
  EXPECT_EXIT(
      {
        isolate_with_a_silent_name_server();
        LoopbackHttpServer server([](const HttpTestRequest&, int fd, const std::atomic<bool>&) {
          LoopbackHttpServer::respond(fd, 200, "here");
        });
        const std::string hub = "http://till-hub.example:47321/v1/ping";
        auto scope = fw::read_url_scope(
            fw::ScopeEntries{{Json{{"url", server.url("/*")}}, Json{{"url", "http://*:47321/*"}}}, {}});
        fw::HttpClient client(fw::HttpSettings{});
        fw::HttpRequestSpec looked_up;
        looked_up.url = *fw::check_url_scope(*scope, hub);
        const auto id = *client.fetch(std::move(looked_up), *scope, kMain);
        testing_support::ReplyCapture sending;
        client.send(kMain, id, sending.channel());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        testing_support::ReplyCapture canceling;
        client.cancel(kMain, id, canceling.channel());
        canceling.wait_for(1);
        const auto canceled = std::chrono::steady_clock::now();

        fw::HttpRequestSpec near;
        near.url = *fw::check_url_scope(*scope, server.url("/here"));
        const auto next = *client.fetch(std::move(near), *scope, kMain);
        testing_support::ReplyCapture steps;
        client.send(kMain, next, steps.channel());
        client.read_body(kMain, next, 1024, steps.channel());
        // ReplyCapture waits 30 s at most, the lookup 150 s.
        const auto replies = steps.wait_for(2);
        const auto waited = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - canceled);
        const auto first = sending.replies();
        std::fprintf(stderr, "lookup: %s; next: %s, after %llds\n", first.empty() ? "-" : first[0].json.c_str(),
                     replies.size() == 2 ? testing_support::value_json(replies[1]).c_str() : "no answer",
                     static_cast<long long>(waited.count()));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      R"(lookup: "the request was canceled"; next: \{"data":\[104,101,114,101\],"done":true\}, after [0-9]s)");
}

// The entries of a folder of /proc/self: descriptors or threads.
std::size_t count_in(const char* folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Under the usual limit of 1,024 descriptors, 600 requests whose lookups
// never end, each canceled 30 ms after it was sent: the lookups left
// running keep within their bound of threads and descriptors, and new
// connections, file writes and opens all go on.
TEST(HttpClientLookup, CanceledLookupsLeaveTheRestOfTheProgramItsDescriptors) {
  SKIP_WITHOUT_NAMESPACES();
  const auto child = [] {
    isolate_with_a_silent_name_server();
    const rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
    std::vector<std::unique_ptr<LoopbackHttpServer>> near;
    fw::ScopeEntries entries{{Json{{"url", "http://*:47321/*"}}}, {}};
    for (int host = 1; host <= 6; ++host) {
      near.push_back(std::make_unique<LoopbackHttpServer>(
          [](const HttpTestRequest&, int fd, const std::atomic<bool>&) {
            LoopbackHttpServer::respond(fd, 200, "here");
          },
          0, "127.0.0." + std::to_string(host)));
      entries.allow.push_back(Json{{"url", near.back()->url("/*")}});
    }
    const auto scope = *fw::read_url_scope(entries);
    fw::HttpClient client(fw::HttpSettings{});
    // A whole request: its body, or what came instead.
    const auto get = [&](const std::string& url) {
      fw::HttpRequestSpec spec;
      spec.url = *fw::check_url_scope(scope, url);
      const auto id = *client.fetch(std::move(spec), scope, kMain);
      testing_support::ReplyCapture steps;
      client.send(kMain, id, steps.channel());
      client.read_body(kMain, id, 1024, steps.channel());
      const auto replies = steps.wait_for(2);
      return replies.size() == 2 && replies[1].ok ? std::string(replies[1].bytes->begin(), replies[1].bytes->end())
             : replies.empty()                    ? std::string("no answer")
                                                  : replies.back().json;
    };
    // The client's thread and its own descriptors are there before the count.
    get(near[0]->url("/start"));
    const std::size_t threads = count_in("/proc/self/task");
    const std::size_t descriptors = count_in("/proc/self/fd");

    testing_support::ReplyCapture sending;
    std::size_t canceled = 0;
    for (int batch = 0; batch < 10; ++batch) {
      std::vector<fw::HttpRequestId> ids;
      for (int i = 0; i < 60; ++i) {
        fw::HttpRequestSpec spec;
        spec.url =
            *fw::check_url_scope(scope, "http://till-hub-" + std::to_string(batch * 60 + i) + ".example:47321/v1/ping");
        ids.push_back(*client.fetch(std::move(spec), scope, kMain));
        client.send(kMain, ids.back(), sending.channel());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      testing_support::ReplyCapture canceling;
      for (auto id : ids) client.cancel(kMain, id, canceling.channel());
      canceled += canceling.wait_for(ids.size()).size();
    }
    std::size_t answered = 0;
    for (const auto& reply : sending.wait_for(canceled)) answered += reply.json == "\"the request was canceled\"";

    const std::size_t extra_threads = count_in("/proc/self/task") - threads;
    const std::size_t extra_descriptors = count_in("/proc/self/fd") - descriptors;
    int requests = 0;
    for (const auto& server : near) requests += get(server->url("/after")) == "here";
    int writes = 0;
    int opens = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string file = "/tmp/after-" + std::to_string(i);
      std::ofstream out(file);
      writes += static_cast<bool>(out << "written" << std::flush);
      opens += std::ifstream(file).is_open();
    }
    std::fprintf(stderr,
                 "%zu canceled, %zu answered so; threads within the bound: %s (%zu more), descriptors: %s "
                 "(%zu more); requests %d of 6, writes %d of 3, opens %d of 3\n",
                 canceled, answered, extra_threads <= fw::HttpClient::kMaxLookups ? "yes" : "no", extra_threads,
                 extra_descriptors <= 3 * fw::HttpClient::kMaxLookups + 6 ? "yes" : "no", extra_descriptors, requests,
                 writes, opens);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "600 canceled, 600 answered so; threads within the bound: yes .*, descriptors: yes .*; requests 6 of 6, "
              "writes 3 of 3, opens 3 of 3");
}

// Requests canceled at every moment around the end of their lookups (of
// 100 ms, from 20 ms before to 10 ms after), some of them while libcurl takes
// the answer: each ends alone, and the client serves the next request.
TEST(HttpClientLookup, ACancelAroundTheEndOfALookupEndsOnlyItsRequest) {
  LoopbackHttpServer server(
      [](const HttpTestRequest&, int fd, const std::atomic<bool>&) { LoopbackHttpServer::respond(fd, 200, "here"); });
  const std::string port = std::to_string(server.port());
  auto scope = fw::read_url_scope(
      fw::ScopeEntries{{Json{{"url", server.url("/*")}}, Json{{"url", "http://*.slow.test:" + port + "/*"}}}, {}});
  ASSERT_TRUE(scope);
  fw::HttpClient client(fw::HttpSettings{});
  testing_support::ReplyCapture sending;
  int attempts = 0;
  for (int round = 0; round < 3; ++round) {
    for (auto offset = std::chrono::milliseconds(-20); offset <= std::chrono::milliseconds(10);
         offset += std::chrono::milliseconds(2)) {
      // A name of its own: libcurl keeps the names it has looked up.
      fw::HttpRequestSpec spec;
      spec.url = *fw::check_url_scope(*scope, "http://n" + std::to_string(attempts++) + ".slow.test:" + port + "/");
      const auto id = *client.fetch(std::move(spec), *scope, kMain);
      const auto sent = std::chrono::steady_clock::now();
      client.send(kMain, id, sending.channel());
      std::this_thread::sleep_until(sent + kSlowLookup + offset);
      testing_support::ReplyCapture canceling;
      client.cancel(kMain, id, canceling.channel());
      const auto canceled = canceling.wait_for(1);
      ASSERT_EQ(canceled.size(), 1u);
      EXPECT_EQ(canceled[0].json, "null");
    }
  }
  // Each send is answered by its head or by the cancel.
  for (const auto& reply : sending.wait_for(static_cast<std::size_t>(attempts))) {
    EXPECT_TRUE(reply.ok ? Json::parse(testing_support::value_json(reply))["status"] == 200
                         : reply.json == "\"the request was canceled\"")
        << reply.json;
  }
  for (const std::string& url : {server.url("/after"), "http://after.slow.test:" + port + "/"}) {
    fw::HttpRequestSpec spec;
    spec.url = *fw::check_url_scope(*scope, url);
    const auto id = *client.fetch(std::move(spec), *scope, kMain);
    testing_support::ReplyCapture steps;
    client.send(kMain, id, steps.channel());
    client.read_body(kMain, id, 1024, steps.channel());
    const auto replies = steps.wait_for(2);
    ASSERT_EQ(replies.size(), 2u) << url;
    EXPECT_EQ(testing_support::value_json(replies[1]), R"({"data":[104,101,114,101],"done":true})") << url;
  }
  EXPECT_EQ(client.open_requests(), 0u);
}

// More requests at once than lookups run: those past the bound wait for one
// to end and are then served, each within its time-out.
TEST(HttpClientLookup, RequestsPastTheBoundOfLookupsWaitForOne) {
  LoopbackHttpServer server([](const HttpTestRequest& r, int fd, const std::atomic<bool>&) {
    LoopbackHttpServer::respond(fd, 200, r.target);
  });
  const std::string port = std::to_string(server.port());
  auto scope = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", "http://*.slow.test:" + port + "/*"}}}, {}});
  ASSERT_TRUE(scope);
  fw::HttpClient client(fw::HttpSettings{});
  testing_support::ReplyCapture sending;
  std::vector<fw::HttpRequestId> ids;
  for (std::size_t i = 0; i < 3 * fw::HttpClient::kMaxLookups; ++i) {
    fw::HttpRequestSpec spec;
    spec.url =
        *fw::check_url_scope(*scope, "http://w" + std::to_string(i) + ".slow.test:" + port + "/" + std::to_string(i));
    ids.push_back(*client.fetch(std::move(spec), *scope, kMain));
    client.send(kMain, ids.back(), sending.channel());
  }
  for (const auto& reply : sending.wait_for(ids.size())) {
    EXPECT_EQ(Json::parse(testing_support::value_json(reply))["status"], 200) << reply.json;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    testing_support::ReplyCapture reading;
    client.read_body(kMain, ids[i], 1024, reading.channel());
    const auto part = reading.wait_for(1);
    ASSERT_EQ(part.size(), 1u);
    ASSERT_TRUE(part[0].bytes);
    EXPECT_EQ(std::string(part[0].bytes->begin(), part[0].bytes->end()), "/" + std::to_string(i));
  }
  EXPECT_EQ(client.open_requests(), 0u);
}

// In a network namespace whose range of local ports is one port, the kept
// connections to two servers share their local end: the one whose server
// wrote a stray answer is the one checked.
TEST(HttpClientConnections, TheCheckForAStrayAnswerFindsItsConnectionByBothEnds) {
  SKIP_WITHOUT_NAMESPACES();
  const auto child = [] {
    isolate_with_a_silent_name_server();
    const auto other = std::make_unique<StrayServer>();
    const auto strays = std::make_unique<StrayServer>();
    // The servers have their ports: from here on every connection takes the same local one.
    std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40000\n";
    auto scope = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", "http://127.0.0.1:*/*"}}}, {}});
    fw::HttpClient client(fw::HttpSettings{});
    std::string seen = exchange(client, *scope, other->url("/hello"));
    seen += ", " + exchange(client, *scope, strays->url("/first"));
    strays->wait_for_the_stray();
    seen += ", " + exchange(client, *scope, strays->url("/next"));
    seen += ", " + exchange(client, *scope, other->url("/again"));
    std::fprintf(stderr, "%s\n", seen.c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "GET /hello, GET /first, GET /next, GET /again");
}

// A listener whose queue is full and that never accepts: a connection to it
// is never made.
class DeafListener {
 public:
  DeafListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 0) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the deaf listener cannot listen");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 2; ++i) {
      queued_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::connect(queued_.back().get(), reinterpret_cast<sockaddr*>(&address), length);
    }
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  support::UniqueFd listener_;
  std::vector<support::UniqueFd> queued_;
  std::uint16_t port_ = 0;
};

// A connect canceled before it was made, whose socket libcurl closes without
// telling the client, while a check read its ends: the next connection, which
// takes that socket's number, is still found and checked.
TEST(HttpClientConnections, ASocketClosedBehindTheClientStandsForNoOther) {
  const DeafListener deaf;
  const StrayServer near;
  const StrayServer strays;
  auto scope = fw::read_url_scope(fw::ScopeEntries{{Json{{"url", "http://127.0.0.1:*/*"}}}, {}});
  ASSERT_TRUE(scope);
  fw::HttpClient client(fw::HttpSettings{});
  fw::HttpRequestSpec spec;
  spec.url = *fw::check_url_scope(*scope, deaf.url("/"));
  const auto connecting = *client.fetch(std::move(spec), *scope, kMain);
  testing_support::ReplyCapture sending;
  client.send(kMain, connecting, sending.channel());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A new connection, then a request on it kept: its check reads every socket
  // before it, the connecting one too.
  EXPECT_EQ(exchange(client, *scope, near.url("/hello")), "GET /hello");
  EXPECT_EQ(exchange(client, *scope, near.url("/again")), "GET /again");
  testing_support::ReplyCapture canceling;
  client.cancel(kMain, connecting, canceling.channel());
  EXPECT_EQ(canceling.wait_for(1).at(0).json, "null");
  EXPECT_EQ(sending.wait_for(1).at(0).json, "\"the request was canceled\"");
  EXPECT_EQ(exchange(client, *scope, strays.url("/first")), "GET /first");
  strays.wait_for_the_stray();
  EXPECT_EQ(exchange(client, *scope, strays.url("/next")), "GET /next");
  EXPECT_EQ(exchange(client, *scope, strays.url("/after")), "GET /after");
  EXPECT_EQ(client.open_requests(), 0u);
}

// Two bodies that keep streaming from a host hold two of its connections;
// a third request to that host is served at once.
TEST_F(HttpClientTest, TwoStreamingBodiesHoldUpNoThirdRequestToTheirHost) {
  fw::HttpClient client(fw::HttpSettings{std::chrono::seconds(5), {}});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(send(client, fetch(client, "/stall-body"))["status"], 200);
  const auto id = fetch(client, "/hello");
  EXPECT_EQ(send(client, id)["status"], 200);
  EXPECT_EQ(body(client, id), "hello");
  EXPECT_EQ(client.open_requests(), 2u);
}

}  // namespace
