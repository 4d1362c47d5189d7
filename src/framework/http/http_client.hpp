#pragma once
// The page's HTTP client on libcurl: one request at a time is made in steps
// the page drives (fetch, send, read the body in chunks, cancel at any step).
// Every transfer runs on the client's one thread, on libcurl's multi
// interface; a request waits for a connection only behind other requests to
// its own host, so a slow server holds up nothing else, and a body is taken
// in only as far as the page reads it (a little ahead), its transfer paused
// in between. The URL checked against the scope is the URL sent, and every
// redirect is checked again before it is followed. Replies go straight to
// the call's reply channel from the client's thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/reply.hpp"
#include "framework/core/url.hpp"
#include "framework/core/url_scope.hpp"

namespace fw {

using HttpRequestId = std::uint32_t;

struct HttpSettings {
  // A wait for a connection, a connection, a reply head or a pause in a body
  // longer than this ends the request with a time-out.
  std::chrono::seconds timeout{30};
  // The cookie jar's file; none keeps cookies in memory only.
  std::optional<std::filesystem::path> cookie_jar;
  // While cookies change, the jar's file is written at most this often; it
  // is written when the client ends too.
  std::chrono::milliseconds cookie_jar_interval{std::chrono::seconds(5)};
  // Certificates trusted in place of the system's bundle, for tests against
  // a server of their own authority; the program leaves it unset.
  std::optional<std::filesystem::path> trusted_certificates{};
};

struct HttpRequestSpec {
  std::string method = "GET";
  Url url;  // as checked against the scope
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<std::uint8_t>> body;
  // The redirects followed at most; past that the redirect itself is the answer.
  std::uint32_t max_redirections = 20;
};

// Checks a method and headers the page asks for; the error says which is not valid.
std::expected<void, std::string> check_request_spec(const HttpRequestSpec& spec);

class HttpClient {
 public:
  // The most bytes one body read answers, whatever the page asks for.
  static constexpr std::size_t kMaxChunk = 8 * 1024 * 1024;
  static constexpr std::size_t kDefaultChunk = 1024 * 1024;
  // The requests one window keeps at once (fetched and not yet ended). Each
  // holds a connection while its body is unread; a page's own work needs a
  // few at a time, and with this bound every window's requests together stay
  // within a few hundred descriptors and their read-ahead buffers.
  static constexpr std::size_t kPerWindowLimit = 64;
  // The requests to one host (scheme, host and port) that hold a connection
  // at once; the next one waits for one of them to end. Six, as browsers
  // keep over HTTP/1.1: a page may keep a few bodies streaming from a host
  // (event streams, long polls) and still reach it.
  static constexpr std::size_t kConnectionsPerHost = 6;
  // The name lookups running at once. Each holds a thread and up to three
  // descriptors until the name server answers or the resolver gives up,
  // also when its request has ended; eight, as browsers bound their own
  // resolvers, keep that within a few dozen descriptors while names the
  // page uses are normally answered in milliseconds. Past it a request
  // waits for a lookup to end, within its time-out.
  static constexpr std::size_t kMaxLookups = 8;
  // The connections held at once by all requests, and libcurl's bound on its
  // connections (those held and the idle ones it keeps): libcurl then never
  // makes a request wait, since it closes an idle connection to make room
  // for a new one.
  static constexpr std::size_t kMaxConnections = 256;

  explicit HttpClient(HttpSettings settings);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Cancels every request and waits for the client's thread.
  ~HttpClient();

  // Keeps the request until it is sent; `scope` decides its redirects and
  // `owner` is the label of the window it belongs to. The error says that
  // the window keeps kPerWindowLimit requests already.
  std::expected<HttpRequestId, std::string> fetch(HttpRequestSpec spec, UrlScope scope, std::string owner);
  // Each answers `reply` once: the response head; a chunk of the body
  // {"data": bytes, "done": bool} (the bytes a binary answer); null for the
  // cancels. An id `owner` does not hold is answered as unknown.
  void send(std::string_view owner, HttpRequestId id, ReplyChannel reply);
  void read_body(std::string_view owner, HttpRequestId id, std::size_t max_bytes, ReplyChannel reply);
  void cancel(std::string_view owner, HttpRequestId id, ReplyChannel reply);
  // Cancels every request of the window `owner`, which has gone.
  void close_window(std::string_view owner);

  // Requests kept now (not yet ended), for tests.
  std::size_t open_requests() const;

 private:
  struct Request;
  class Transfers;
  // The request `id` if `owner` holds it.
  std::shared_ptr<Request> find(std::string_view owner, HttpRequestId id) const;
  // Takes the request out of the table: it has ended.
  void retire(HttpRequestId id);
  // Ends the requests, taken out of the table already.
  void end(std::vector<std::shared_ptr<Request>> requests);
  // Hands a step to the client's thread; a step that cannot run (no thread
  // can be started) ends its request and is answered with the error.
  void post(std::shared_ptr<Request> request, bool send, std::size_t size, ReplyChannel reply);

  mutable std::mutex mutex_;
  HttpRequestId next_ = 1;
  std::map<HttpRequestId, std::shared_ptr<Request>> requests_;
  const std::unique_ptr<Transfers> transfers_;
};

}  // namespace fw
