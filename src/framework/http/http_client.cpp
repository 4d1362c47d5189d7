#include "framework/http/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <list>
#include <span>

#include "framework/core/thread.hpp"
#include "framework/http/body_decoder.hpp"
#include "framework/http/cookie_store.hpp"
#include "framework/http/header_text.hpp"

namespace fw {
namespace http_detail {

// Both ends of a connection, "<ip> <port>" each: together they name one
// socket of the process.
struct SocketEnds {
  std::string local;
  std::string remote;
  bool operator==(const SocketEnds&) const = default;
};

namespace {

using Clock = std::chrono::steady_clock;

// Headers that carry credentials: not sent on to another origin by a redirect.
constexpr std::array<std::string_view, 3> kCredentialHeaders{"authorization", "cookie", "proxy-authorization"};

// Headers that frame the message or manage the connection: the client sets
// them from the URL and the body alone, as a browser does. A page's value
// would let its body be read as a second request, or its cookies be chosen
// for another host.
constexpr std::array<std::string_view, 9> kClientHeaders{"connection", "content-length",    "host",
                                                         "keep-alive", "proxy-connection",  "te",
                                                         "trailer",    "transfer-encoding", "upgrade"};

bool named_in(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [name](std::string_view n) { return http_text::equal_ignoring_case(name, n); });
}

// The codings the client decodes itself.
constexpr std::string_view kAcceptEncoding = "gzip, deflate";

// The body bytes a transfer takes in before the page asks for them; past
// this it pauses until the page reads.
constexpr std::size_t kReadAhead = 256 * 1024;

// The bytes one read from a connection takes: fewer calls for a large body.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

constexpr std::string_view kCanceled = "the request was canceled";

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

// The host whose connections a request to `url` takes (the URL drops a
// default port, so each host has one spelling).
std::string connection_host(const Url& url) { return url.scheme + "://" + url.host + ":" + url.port_text(); }

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The reason phrase of a status line such as "HTTP/1.1 200 OK": what follows
// the code, without the blanks around it.
std::string_view reason_phrase(std::string_view status_line) {
  std::size_t at = status_line.find_first_of(" \t");
  at = status_line.find_first_not_of(" \t", at);
  at = status_line.find_first_not_of("0123456789", at);
  return at == std::string_view::npos ? std::string_view() : http_text::trimmed(status_line.substr(at));
}

// An address as the client compares them: "<ip> <port>".
std::string address_text(std::string_view ip, int port) { return std::string(ip) + " " + std::to_string(port); }
std::string address_text(const sockaddr_storage& address) {
  char ip[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip);
    port = ntohs(v6.sin6_port);
  }
  return address_text(ip, port);
}

// The ends of the socket `fd` as they are now; the error is the errno of a
// socket not connected, or of a descriptor that is no socket (any more).
std::expected<SocketEnds, int> ends_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return std::unexpected(errno);
  }
  return SocketEnds{address_text(local), address_text(remote)};
}

// A host libcurl reads without a lookup: an IP address, or localhost.
bool needs_no_lookup(std::string_view host) {
  if (host.starts_with('[')) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1) return true;
  return http_text::equal_ignoring_case(host, "localhost") ||
         (host.size() > 10 && http_text::equal_ignoring_case(host.substr(host.size() - 10), ".localhost"));
}

std::string timed_out(const Url& url) { return "the request to " + url.href() + " timed out"; }

std::string failed(const Url& url, std::string_view reason) {
  return "error sending request for url (" + url.href() + "): " + std::string(reason);
}

// What went wrong in a transfer, as libcurl says it; a body cut short is
// said as it always was.
std::string reason_of(CURLcode code, const char* error_buffer) {
  if (code == CURLE_PARTIAL_FILE) return "Connection terminated unexpectedly";
  return error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
}

// The target of a redirect from `base` to `location`, resolved as a URL
// reference; the location as it is when it cannot be.
std::string resolve(const Url& base, const std::string& location) {
  CURLU* url = curl_url();
  std::string target = location;
  char* text = nullptr;
  if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.href().c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    target = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return target;
}

}  // namespace
}  // namespace http_detail

std::expected<void, std::string> check_request_spec(const HttpRequestSpec& spec) {
  if (!http_detail::is_token(spec.method)) return std::unexpected("invalid HTTP method: " + spec.method);
  for (const auto& [name, value] : spec.headers) {
    if (!http_detail::is_token(name)) return std::unexpected("invalid header name: " + name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected("invalid value of the header " + name);
    }
  }
  return {};
}

struct HttpClient::Request {
  enum class Stage { Created, Sending, Sent, Ended };
  struct Step {
    bool send;
    std::size_t size;  // of a body read
    ReplyChannel reply;
  };

  Request(HttpRequestId id, std::string owner, HttpRequestSpec spec, UrlScope scope)
      : id(id), owner(std::move(owner)), spec(std::move(spec)), scope(std::move(scope)) {}

  const HttpRequestId id;
  const std::string owner;  // the label of the window that fetched it
  const HttpRequestSpec spec;
  const UrlScope scope;
  std::atomic<bool> cancelled{false};

  // The client's thread alone touches the rest.
  Transfers* transfers = nullptr;  // for libcurl's callbacks, which see the request only
  Stage stage = Stage::Created;
  std::deque<Step> steps;
  // The hop being made: each redirect followed is a new one.
  Url url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::vector<std::uint8_t>> body;
  std::size_t body_at = 0;
  std::uint32_t hops = 0;
  bool hop_due = false;             // the hop waits to be started
  bool waiting = false;             // for a connection of its host
  std::optional<std::string> slot;  // the host whose connection it holds
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // No deadline: the request waits for nothing now, or for the page.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The head being read.
  long status = 0;
  bool status_line_due = false;  // the next header line starts a head
  std::string reason;
  Json head_headers = Json::array();
  std::optional<std::string> location;
  std::size_t cookies_set = 0;      // cookies set by the hop's answers
  bool redirect = false;            // the head is a redirect to follow: its transfer stops
  bool new_connection = false;      // the hop made its connection rather than took a kept one
  bool unclean_connection = false;  // the kept connection had bytes waiting: the hop goes again
  bool fresh_connection = false;    // the hop may not take a kept connection
  bool looking_up = false;          // the hop's name lookup runs, counted in the lookups
  bool lookup_refused = false;      // the hop found every lookup taken: it waits for one
  // The body: bytes received and not yet decoded, bytes
  // decoded for the read that waits (at most `want`).
  BodyDecoder decoder{""};
  std::string raw;
  std::vector<std::uint8_t> ready;
  std::size_t want = 0;  // the size of the read that waits; 0: none waits
  bool paused = false;
  bool received_all = false;
  std::optional<std::string> failure;  // of the body: the answer to the read where it shows
  std::optional<std::string> broken;   // of the transfer: it shows once the bytes before it are read
};

// The transfers of every request sent, on the client's one thread. Each
// callback of libcurl only records what came; what needs libcurl (starting,
// resuming and ending transfers) happens between its calls.
class HttpClient::Transfers {
  using Requests = std::map<HttpRequestId, std::shared_ptr<Request>>;

 public:
  Transfers(HttpClient& client, const HttpSettings& settings)
      : client_(client),
        timeout_(settings.timeout),
        trusted_certificates_(settings.trusted_certificates),
        cookies_(settings.cookie_jar, settings.cookie_jar_interval) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    // The client keeps to kConnectionsPerHost a host itself (see wait_for_connection).
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kMaxConnections));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxConnections));
  }
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;
  ~Transfers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    // The steps that came last find their requests canceled.
    for (auto& command : commands_) command();
    for (auto& [id, request] : active_) {
      cancel(*request);
      if (request->easy != nullptr) parked_.emplace(id, std::move(request));
    }
    cookies_.write_changes();
    if (!parked_.empty()) {
      // Removing a transfer whose lookup runs waits for the lookup, and so
      // would ending the multi handle with it inside: both are left, kept
      // reachable, to the process's end.
      static std::mutex left_mutex;
      static auto* const left = new std::vector<Requests>();
      std::lock_guard lock(left_mutex);
      left->push_back(std::move(parked_));
      return;
    }
    curl_multi_cleanup(multi_);
  }

  // Runs `command` on the client's thread, which the first command starts.
  std::expected<void, std::string> post(std::move_only_function<void()> command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
    if (!thread_.joinable()) {
      auto started = spawn_thread(ThreadOptions{"http-client", 0}, [this] { run(); });
      if (!started) {
        commands_.pop_back();
        return std::unexpected("no thread could be started for the request: " + started.error());
      }
      thread_ = std::move(*started);
      return {};
    }
    curl_multi_wakeup(multi_);
    return {};
  }
  bool started() {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
  }

  void add_step(std::shared_ptr<Request> request, Request::Step step) {
    if (request->cancelled.load()) {
      step.reply.reject_text(http_detail::kCanceled);
      return;
    }
    Request& r = *request;
    r.transfers = this;
    active_.emplace(r.id, std::move(request));
    r.steps.push_back(std::move(step));
    advance(r);
    settle(r);
  }
  // Ends the request, out of the table already, and answers its steps.
  void cancel(HttpRequestId id) {
    auto found = active_.find(id);
    if (found == active_.end()) return;
    cancel(*found->second);
    forget(found);
  }

 private:
  void run() {
    // Here rather than in the constructor: a large jar does not hold up the caller.
    cookies_.load();
    for (;;) {
      std::vector<std::move_only_function<void()>> commands;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        commands.swap(commands_);
      }
      for (auto& command : commands) command();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Request* r = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &r);
        finished(*r, result);
      }
      const auto now = http_detail::Clock::now();
      for (auto& [id, r] : active_) {
        if (r->deadline && *r->deadline <= now) time_out(*r);
      }
      for (auto& [id, r] : active_) {
        advance(*r);
        settle(*r);
      }
      start_waiting();
      cookies_.keep();
      // An ended request gives back what it holds, whichever path ended it.
      for (auto it = active_.begin(); it != active_.end();) {
        Request& r = *it->second;
        if (r.stage != Request::Stage::Ended || !r.steps.empty()) {
          ++it;
          continue;
        }
        release(r);
        it = forget(it);
      }
      std::erase_if(parked_, [](const auto& entry) { return entry.second->easy == nullptr; });
      int wait_ms = 60 * 1000;
      for (const auto& [id, r] : active_) {
        if (!r->deadline) continue;
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*r->deadline - now).count();
        wait_ms = std::clamp(static_cast<int>(std::min<long long>(left_ms, wait_ms)), 0, wait_ms);
      }
      if (const auto write_at = cookies_.next_write()) {
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*write_at - now).count();
        wait_ms = std::clamp(static_cast<int>(std::min<long long>(left_ms, wait_ms)), 0, wait_ms);
      }
      if (busy_) wait_ms = 0;
      busy_ = false;
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  // Answers what the request's steps can have now, front to back. Touches
  // no libcurl handle: it runs inside libcurl's callbacks too.
  void advance(Request& r) {
    using Stage = Request::Stage;
    while (!r.steps.empty()) {
      Request::Step& step = r.steps.front();
      if (step.send) {
        if (r.stage == Stage::Created) {
          r.stage = Stage::Sending;
          r.url = r.spec.url;
          r.method = r.spec.method;
          r.headers = r.spec.headers;
          std::erase_if(r.headers,
                        [](const auto& h) { return http_detail::named_in(h.first, http_detail::kClientHeaders); });
          r.body = r.spec.body;
          r.hop_due = true;
          busy_ = true;
          return;
        }
        if (r.stage == Stage::Sending) return;
        answer(r, "the request was sent already");
        continue;
      }
      if (r.stage == Stage::Created) {
        answer(r, "the request was not sent yet");
        continue;
      }
      if (r.stage == Stage::Ended) {
        answer(r, "the response body was read to its end");
        continue;
      }
      if (r.stage == Stage::Sending) return;
      if (r.want == 0) {
        r.want = step.size;
        r.ready.reserve(step.size);
        if (!r.received_all) touch(r, true);
      }
      fill(r);
      if (r.ready.size() >= r.want) {
        ReplyChannel reply = std::move(step.reply);
        r.steps.pop_front();
        r.want = 0;
        reply.resolve_bytes(std::exchange(r.ready, {}), "{\"done\":false}");
        continue;
      }
      if (r.failure) {
        end(r);
        answer(r, *r.failure);
        continue;
      }
      if (!r.received_all) return;
      if (r.broken) {
        r.failure = std::exchange(r.broken, std::nullopt);
        continue;
      }
      if (auto finished = r.decoder.finish(); !finished) {
        r.failure = http_detail::failed(r.url, finished.error());
        continue;
      }
      end(r);
      ReplyChannel reply = std::move(step.reply);
      r.steps.pop_front();
      reply.resolve_bytes(std::exchange(r.ready, {}), "{\"done\":true}");
    }
    // Only while the page waits for a read does a pause in the body count.
    if (r.stage == Stage::Sent) r.deadline.reset();
  }
  // Rejects the front step with `error`.
  void answer(Request& r, std::string_view error) {
    ReplyChannel reply = std::move(r.steps.front().reply);
    r.steps.pop_front();
    reply.reject_text(error);
  }
  // The request has ended: it leaves the table before its last answer goes,
  // so that the page may fetch another at once.
  void end(Request& r) {
    r.stage = Request::Stage::Ended;
    r.deadline.reset();
    client_.retire(r.id);
    busy_ = true;
  }
  void fail_send(Request& r, const std::string& error) {
    end(r);
    answer(r, error);
  }
  // Decodes the bytes received for the read that waits.
  void fill(Request& r) {
    if (r.want == 0 || r.failure) return;
    std::string_view in(r.raw);
    auto decoded = r.decoder.decode(in, r.ready, r.want);
    // What was decoded leaves `raw`, so that it holds no more than the read-ahead.
    r.raw.erase(0, r.raw.size() - in.size());
    if (!decoded) r.failure = http_detail::failed(r.url, decoded.error());
  }

  // Something came or went out: the time-out starts again.
  void touch(Request& r, bool force = false) {
    if (force || r.deadline) r.deadline = http_detail::Clock::now() + timeout_;
  }

  // What needs libcurl: starts a hop, resumes a paused body, lets an ended
  // request's transfer go. Never called inside a callback.
  void settle(Request& r) {
    if (r.stage == Request::Stage::Ended) {
      release(r);
      return;
    }
    if (r.hop_due) {
      r.hop_due = false;
      wait_for_connection(r);
      return;
    }
    if (r.paused && r.want > 0 && r.easy != nullptr) {
      r.paused = false;
      busy_ = true;
      curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
  }
  // Lets go the request's transfer and connection. A transfer whose name
  // lookup runs stays in libcurl until the lookup is over (removing it would
  // wait for the lookup), parked: it makes no connection and is removed
  // once libcurl ends it.
  void release(Request& r) {
    if (r.waiting) {
      std::erase(waiting_, &r);
      r.waiting = false;
    }
    if (r.easy != nullptr && !r.looking_up) {
      curl_multi_remove_handle(multi_, r.easy);
      curl_easy_cleanup(r.easy);
      r.easy = nullptr;
    }
    // The header list lives as long as the transfer.
    if (r.easy == nullptr) {
      curl_slist_free_all(r.header_list);
      r.header_list = nullptr;
    }
    let_go_connection(r);
  }
  // Takes an ended request out of the active ones; one whose transfer is
  // parked is kept until libcurl ends that transfer.
  Requests::iterator forget(Requests::iterator at) {
    if (at->second->easy != nullptr) parked_.emplace(at->first, std::move(at->second));
    return active_.erase(at);
  }
  void let_go_connection(Request& r) {
    if (!r.slot) return;
    auto found = held_.find(*r.slot);
    if (found != held_.end() && --found->second == 0) held_.erase(found);
    --held_total_;
    r.slot.reset();
    busy_ = true;
  }
  void cancel(Request& r) {
    release(r);
    r.stage = Request::Stage::Ended;
    while (!r.steps.empty()) answer(r, http_detail::kCanceled);
  }

  // The client keeps to kConnectionsPerHost requests a host itself rather
  // than leave it to libcurl: libcurl counts the connections to an HTTP
  // proxy as those of one host, and its time-outs do not run while a
  // transfer waits for a connection.
  void wait_for_connection(Request& r) {
    r.waiting = true;
    waiting_.push_back(&r);
    // A hop that waits for a lookup keeps the time it has been given.
    if (!r.lookup_refused) touch(r, true);
    start_waiting();
  }
  void start_waiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      Request& r = **it;
      const std::string host = http_detail::connection_host(r.url);
      auto found = held_.find(host);
      if (held_total_ >= kMaxConnections || (found != held_.end() && found->second >= kConnectionsPerHost) ||
          (r.lookup_refused && lookups_ >= kMaxLookups)) {
        ++it;
        continue;
      }
      it = waiting_.erase(it);
      r.waiting = false;
      ++held_[host];
      ++held_total_;
      r.slot = host;
      start(r);
    }
  }

  void start(Request& r) {
    r.status = 0;
    r.status_line_due = true;
    r.reason.clear();
    r.head_headers = Json::array();
    r.location.reset();
    r.redirect = false;
    r.new_connection = false;
    r.lookup_refused = false;
    r.cookies_set = 0;
    r.error_buffer[0] = '\0';
    r.body_at = 0;
    CURL* e = r.easy = curl_easy_init();
    if (e == nullptr) return cannot_start(r, "out of memory");
    curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
    curl_easy_setopt(e, CURLOPT_URL, r.url.href().c_str());
    // The URL goes out as it was checked.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/1.1 only, in TLS's negotiation too: libcurl 7.88 takes an HTTP/2
    // stream reset without an error code before the body's end for its end
    // and tells nothing of it; over HTTP/1.1 a body cut short is a connection
    // closed before its end, which it reports.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (trusted_certificates_) curl_easy_setopt(e, CURLOPT_CAINFO, trusted_certificates_->c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The client's own time-out ends a request. libcurl's, of 300 s unless
    // set, would end a transfer during its lookup and wait for the lookup:
    // it is set past any lookup (24 days).
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 0x7fffffffL);
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &Transfers::on_lookup);
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &r);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(http_detail::kReceiveBuffer));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error_buffer);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfers::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfers::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfers::on_open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Transfers::on_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfers::on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
    if (r.fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfers::on_upload);
      curl_easy_setopt(e, CURLOPT_READDATA, &r);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfers::on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &r);
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    // The page's headers as it gave them; libcurl adds none of its own that
    // the page did not ask for ("Name:" drops one, "Name;" sends it empty).
    auto named = [&r](std::string_view name) {
      return std::ranges::any_of(r.headers,
                                 [name](const auto& h) { return http_text::equal_ignoring_case(h.first, name); });
    };
    std::string page_cookies;
    std::vector<std::string> lines;
    for (const auto& [name, value] : r.headers) {
      if (http_text::equal_ignoring_case(name, "cookie")) {
        if (value.empty()) continue;
        if (!page_cookies.empty()) page_cookies += "; ";
        page_cookies += value;
        continue;
      }
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // The page's cookies join the jar's in one Cookie line, ahead of the
    // page's other headers (where libcurl put it).
    if (const std::string cookies = cookies_.cookie_line(r.url, page_cookies); !cookies.empty()) {
      lines.insert(lines.begin(), "Cookie: " + cookies);
    }
    if (!named("accept-encoding")) lines.push_back("Accept-Encoding: " + std::string(http_detail::kAcceptEncoding));
    if (!named("accept")) lines.emplace_back("Accept:");
    if (!named("expect")) lines.emplace_back("Expect:");
    if (r.body && !named("content-type")) lines.emplace_back("Content-Type:");
    for (const std::string& line : lines) r.header_list = curl_slist_append(r.header_list, line.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.header_list);
    if (const CURLMcode added = curl_multi_add_handle(multi_, e); added != CURLM_OK) {
      curl_easy_cleanup(e);
      r.easy = nullptr;
      return cannot_start(r, curl_multi_strerror(added));
    }
    touch(r, true);
    busy_ = true;
  }

  // The hop's transfer could not be started: the request ends and gives
  // back its connection at once, for the next request to its host.
  void cannot_start(Request& r, std::string_view reason) {
    release(r);
    fail_send(r, http_detail::failed(r.url, reason));
  }

  // A hop's transfer is over (libcurl has handed on every byte it received).
  void finished(Request& r, CURLcode result) {
    lookup_over(r);
    release(r);
    if (r.stage == Request::Stage::Ended) return;
    if (r.lookup_refused) {
      // The hop goes again, as it was, once a lookup ends, within the time it was given.
      r.hop_due = true;
      busy_ = true;
      return;
    }
    r.fresh_connection = false;
    if (r.redirect) return follow(r);
    if (std::exchange(r.unclean_connection, false)) {
      r.fresh_connection = true;
      r.hop_due = true;
      busy_ = true;
      return;
    }
    if (r.stage == Request::Stage::Sending) {
      return fail_send(r, http_detail::failed(r.url, http_detail::reason_of(result, r.error_buffer)));
    }
    r.received_all = true;
    r.deadline.reset();
    if (result != CURLE_OK && !r.failure) {
      r.broken = http_detail::failed(r.url, http_detail::reason_of(result, r.error_buffer));
    }
  }
  // A redirect: its target is checked like the first URL before it is followed.
  void follow(Request& r) {
    auto next = check_url_scope(r.scope, http_detail::resolve(r.url, *r.location));
    if (!next) return fail_send(r, next.error());
    if ((r.status == 303 && r.method != "HEAD") || ((r.status == 301 || r.status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      std::erase_if(r.headers, [](const auto& h) { return http_text::equal_ignoring_case(h.first, "content-type"); });
    }
    if (!http_detail::same_origin(r.url, *next)) {
      std::erase_if(r.headers,
                    [](const auto& h) { return http_detail::named_in(h.first, http_detail::kCredentialHeaders); });
    }
    r.url = std::move(*next);
    ++r.hops;
    r.hop_due = true;
    busy_ = true;
  }
  void time_out(Request& r) {
    r.deadline.reset();
    if (r.stage == Request::Stage::Sending) return fail_send(r, http_detail::timed_out(r.url));
    if (r.stage == Request::Stage::Sent && !r.failure) {
      r.failure = http_detail::timed_out(r.url);
      // The transfer goes now: nothing more of it is wanted.
      release(r);
      r.received_all = true;
    }
  }

  // The head is complete: a redirect to follow stops the transfer, any
  // other answers the send.
  bool head_received(Request& r) {
    const bool follow = http_detail::is_redirect(r.status) && r.location && r.hops < r.spec.max_redirections;
    if (follow) {
      r.redirect = true;
      return false;
    }
    r.stage = Request::Stage::Sent;
    // Every Content-Encoding line, in the order they came: together one list.
    std::vector<std::string> codings;
    for (const Json& h : r.head_headers) {
      if (http_text::equal_ignoring_case(h[0].get_ref<const std::string&>(), "content-encoding")) {
        codings.push_back(h[1].get<std::string>());
      }
    }
    r.decoder = BodyDecoder(codings);
    ReplyChannel reply = std::move(r.steps.front().reply);
    r.steps.pop_front();
    r.deadline.reset();
    reply.resolve(Json{{"status", r.status},
                       {"statusText", r.reason},
                       {"headers", std::exchange(r.head_headers, Json::array())},
                       {"url", r.url.href()},
                       {"rid", r.id}});
    advance(r);
    return true;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    Transfers& self = *r.transfers;
    const std::size_t length = size * count;
    self.touch(r);
    // Once the send is answered, header lines are a trailer: never a second head.
    if (r.stage != Request::Stage::Sending) return length;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (r.status_line_due) {
      // libcurl reads the status itself; the line gives only the reason phrase.
      r.status_line_due = false;
      r.reason = std::string(http_detail::reason_phrase(line));
      return length;
    }
    if (line.empty()) {
      // The end of a head, read as libcurl read it: an interim answer (1xx,
      // but for a switch of protocols) is followed by another head.
      curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &r.status);
      if (r.status >= 100 && r.status < 200 && r.status != 101) {
        r.status_line_due = true;
        r.head_headers = Json::array();
        r.location.reset();
        return length;
      }
      // No answer a page can be given: libcurl takes "HTTP/200" for HTTP/2
      // with the code 0 and "HTTP/23110" with 3110, and a switch of
      // protocols was never asked for.
      if (r.status < 200 || r.status > 999) {
        self.fail_send(r, http_detail::failed(r.url, "Unsupported response code in HTTP response"));
        return 0;
      }
      return self.head_received(r) ? length : 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = http_text::trimmed(line.substr(colon + 1));
    if (http_text::equal_ignoring_case(name, "location") && !r.location) r.location = std::string(value);
    if (http_text::equal_ignoring_case(name, "set-cookie") && r.cookies_set < CookieStore::kSetPerAnswer &&
        self.cookies_.set(r.url, value)) {
      ++r.cookies_set;
    }
    r.head_headers.push_back(Json::array({name, value}));
    return length;
  }
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    Transfers& self = *r.transfers;
    const std::size_t length = size * count;
    if (r.stage != Request::Stage::Sent || r.failure) return 0;
    if (r.raw.size() >= http_detail::kReadAhead) {
      r.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self.touch(r);
    std::string_view in(data, length);
    // The bytes a waiting read wants go to it straight; the rest waits in `raw`.
    if (r.raw.empty() && r.want > 0) {
      auto decoded = r.decoder.decode(in, r.ready, r.want);
      if (!decoded) r.failure = http_detail::failed(r.url, decoded.error());
    }
    r.raw.append(in);
    self.advance(r);
    return r.failure ? 0 : length;
  }
  static std::size_t on_upload(char* into, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t n = std::min(size * count, r.body->size() - r.body_at);
    std::copy_n(r.body->data() + r.body_at, n, into);
    r.body_at += n;
    r.transfers->touch(r);
    return n;
  }
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto& r = *static_cast<Request*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r.body->size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    r.body_at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
  // A name lookup is to start (the name is not in libcurl's cache): past
  // kMaxLookups running, the hop does not start it and waits for one to end.
  // A host that needs no lookup is never refused.
  static int on_lookup(void*, void*, void* user) {
    auto& r = *static_cast<Request*>(user);
    Transfers& self = *r.transfers;
    if (self.lookups_ >= kMaxLookups && !http_detail::needs_no_lookup(r.url.host)) {
      r.lookup_refused = true;
      return 1;
    }
    ++self.lookups_;
    r.looking_up = true;
    return 0;
  }
  // The hop's lookup has ended: answered, failed, or its transfer ended.
  void lookup_over(Request& r) {
    if (!std::exchange(r.looking_up, false)) return;
    --lookups_;
    busy_ = true;
  }
  // A connection is being made, and then made: each starts the time-out
  // again. The client opens and closes libcurl's sockets itself to know them.
  // A request that ended during its lookup makes no connection.
  static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* address) {
    auto& r = *static_cast<Request*>(user);
    Transfers& self = *r.transfers;
    self.lookup_over(r);
    if (r.stage == Request::Stage::Ended) return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    r.new_connection = true;
    // An entry of that number is of a socket libcurl closed without telling.
    self.sockets_.insert_or_assign(fd, std::nullopt);
    self.touch(r);
    return fd;
  }
  static int on_close(void* user, curl_socket_t fd) {
    static_cast<Transfers*>(user)->sockets_.erase(fd);
    return ::close(fd);
  }
  // The request is about to go out. On a kept connection nothing may wait to
  // be read: bytes there answer no request of ours (or say the server closed
  // it), and read as this request's answer they would shift every answer
  // after it. Such a connection is not used, nor one the client cannot
  // find: the hop goes on a new one.
  static int on_connected(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
    auto& r = *static_cast<Request*>(user);
    r.transfers->touch(r);
    if (r.new_connection) return CURL_PREREQFUNC_OK;
    const auto socket = r.transfers->socket_with(
        {http_detail::address_text(local_ip, local_port), http_detail::address_text(remote_ip, remote_port)});
    pollfd waiting{socket.value_or(CURL_SOCKET_BAD), POLLIN, 0};
    if (socket && ::poll(&waiting, 1, 0) == 0) return CURL_PREREQFUNC_OK;
    r.unclean_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  // The socket with both `ends`, read now: an entry read earlier may be of a
  // socket libcurl has closed itself, whose number another socket or file
  // took since. Entries of descriptors that are no socket any more go.
  std::optional<curl_socket_t> socket_with(const http_detail::SocketEnds& ends) {
    for (auto it = sockets_.begin(); it != sockets_.end();) {
      auto& [fd, known] = *it;
      if (known && *known != ends) {
        ++it;
        continue;
      }
      const auto now = http_detail::ends_of(fd);
      if (!now && (now.error() == EBADF || now.error() == ENOTSOCK)) {
        it = sockets_.erase(it);
        continue;
      }
      known = now ? std::optional(*now) : std::nullopt;
      if (known == ends) return fd;
      ++it;
    }
    return std::nullopt;
  }

  HttpClient& client_;
  const std::chrono::seconds timeout_;
  const std::optional<std::filesystem::path> trusted_certificates_;
  CURLM* multi_ = nullptr;
  CookieStore cookies_;
  bool busy_ = false;  // something is left to do at once

  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> commands_;
  bool stopping_ = false;
  ThreadHandle thread_;

  // The client's thread alone touches these.
  Requests active_;
  std::list<Request*> waiting_;                           // for a connection, in the order they came
  std::map<std::string, std::size_t, std::less<>> held_;  // no entry: none held
  std::size_t held_total_ = 0;
  // The sockets libcurl has opened, with their ends once read.
  std::map<curl_socket_t, std::optional<http_detail::SocketEnds>> sockets_;
  std::size_t lookups_ = 0;  // running, of requests active or parked
  // Ended requests whose transfers wait for their lookups to end.
  Requests parked_;
};

HttpClient::HttpClient(HttpSettings settings) : transfers_(std::make_unique<Transfers>(*this, settings)) {}

HttpClient::~HttpClient() {
  std::vector<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, request] : requests_) open.push_back(std::move(request));
    requests_.clear();
  }
  for (auto& request : open) request->cancelled.store(true);
}

std::expected<HttpRequestId, std::string> HttpClient::fetch(HttpRequestSpec spec, UrlScope scope, std::string owner) {
  std::lock_guard lock(mutex_);
  const auto kept =
      std::ranges::count_if(requests_, [&owner](const auto& entry) { return entry.second->owner == owner; });
  if (static_cast<std::size_t>(kept) >= kPerWindowLimit) {
    return std::unexpected("too many HTTP requests in this window (at most " + std::to_string(kPerWindowLimit) + ")");
  }
  const HttpRequestId id = next_++;
  requests_.emplace(id, std::make_shared<Request>(id, std::move(owner), std::move(spec), std::move(scope)));
  return id;
}

void HttpClient::close_window(std::string_view owner) {
  std::vector<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto it = requests_.begin(); it != requests_.end();) {
      if (it->second->owner != owner) {
        ++it;
        continue;
      }
      open.push_back(std::move(it->second));
      it = requests_.erase(it);
    }
  }
  end(std::move(open));
}

std::shared_ptr<HttpClient::Request> HttpClient::find(std::string_view owner, HttpRequestId id) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(id);
  return found == requests_.end() || found->second->owner != owner ? nullptr : found->second;
}

void HttpClient::retire(HttpRequestId id) {
  std::lock_guard lock(mutex_);
  requests_.erase(id);
}

void HttpClient::end(std::vector<std::shared_ptr<Request>> requests) {
  for (auto& request : requests) {
    request->cancelled.store(true);
    // A request never sent has nothing on the client's thread.
    if (transfers_->started()) {
      (void)transfers_->post([transfers = transfers_.get(), id = request->id] { transfers->cancel(id); });
    }
  }
}

std::size_t HttpClient::open_requests() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpClient::post(std::shared_ptr<Request> request, bool send, std::size_t size, ReplyChannel reply) {
  const HttpRequestId id = request->id;
  auto posted = transfers_->post(
      [transfers = transfers_.get(), request = std::move(request), step = Request::Step{send, size, reply}]() mutable {
        transfers->add_step(std::move(request), std::move(step));
      });
  if (!posted) {
    retire(id);
    reply.reject_text(posted.error());
  }
}

void HttpClient::send(std::string_view owner, HttpRequestId id, ReplyChannel reply) {
  auto request = find(owner, id);
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  post(std::move(request), true, 0, std::move(reply));
}

void HttpClient::read_body(std::string_view owner, HttpRequestId id, std::size_t max_bytes, ReplyChannel reply) {
  auto request = find(owner, id);
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  post(std::move(request), false, std::clamp<std::size_t>(max_bytes, 1, kMaxChunk), std::move(reply));
}

void HttpClient::cancel(std::string_view owner, HttpRequestId id, ReplyChannel reply) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(id);
    if (found != requests_.end() && found->second->owner == owner) {
      request = std::move(found->second);
      requests_.erase(found);
    }
  }
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  end({std::move(request)});
  reply.resolve_null();
}

}  // namespace fw
