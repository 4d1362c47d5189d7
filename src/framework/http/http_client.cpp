#include "framework/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <list>

#include "framework/core/thread.hpp"
#include "framework/http/body_decoder.hpp"
#include "framework/http/cookie_file.hpp"
#include "framework/http/header_text.hpp"
#include "framework/http/status_phrase.hpp"

namespace fw {
namespace http_detail {
namespace {

using Clock = std::chrono::steady_clock;

// Headers that carry credentials: not sent on to another origin by a redirect.
constexpr std::array<std::string_view, 3> kCredentialHeaders{"authorization", "cookie", "proxy-authorization"};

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
  std::string reason;
  Json head_headers = Json::array();
  std::optional<std::string> location;
  bool redirect = false;  // the head is a redirect to follow: its transfer stops
  // The body: bytes received and not yet decoded, bytes
  // decoded for the read that waits (at most `want`).
  BodyDecoder decoder{""};
  std::string raw;
  std::vector<std::uint8_t> ready;
  std::size_t want = 0;  // the size of the read that waits; 0: none waits
  bool paused = false;
  bool received_all = false;
  std::optional<std::string> failure;  // of the body: the answer to the read where it shows
};

// The transfers of every request sent, on the client's one thread. Each
// callback of libcurl only records what came; what needs libcurl (starting,
// resuming and ending transfers) happens between its calls.
class HttpClient::Transfers {
 public:
  Transfers(HttpClient& client, const HttpSettings& settings) : client_(client), timeout_(settings.timeout) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    // The client keeps to kConnectionsPerHost a host itself (see wait_for_connection).
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kMaxConnections));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxConnections));
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    jar_ = curl_easy_init();
    curl_easy_setopt(jar_, CURLOPT_SHARE, share_);
    if (settings.cookie_jar) {
      jar_file_ = *settings.cookie_jar;
      for (const std::string& line : read_cookie_file(*jar_file_)) {
        curl_easy_setopt(jar_, CURLOPT_COOKIELIST, line.c_str());
      }
      jar_text_ = jar_text();
    }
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
    for (auto& [id, request] : active_) cancel(*request);
    save_cookies();
    curl_easy_cleanup(jar_);
    curl_share_cleanup(share_);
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
    active_.erase(found);
  }

 private:
  void run() {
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
      if (cookies_changed_) save_cookies();
      std::erase_if(active_, [](const auto& entry) {
        const Request& r = *entry.second;
        return r.stage == Request::Stage::Ended && r.steps.empty() && r.easy == nullptr;
      });
      int wait_ms = 60 * 1000;
      for (const auto& [id, r] : active_) {
        if (!r->deadline) continue;
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*r->deadline - now).count();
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
  // Lets go the request's transfer and connection.
  void release(Request& r) {
    if (r.waiting) {
      std::erase(waiting_, &r);
      r.waiting = false;
    }
    if (r.easy != nullptr) {
      curl_multi_remove_handle(multi_, r.easy);
      curl_easy_cleanup(r.easy);
      r.easy = nullptr;
    }
    curl_slist_free_all(r.header_list);
    r.header_list = nullptr;
    let_go_connection(r);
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
    touch(r, true);
    start_waiting();
  }
  void start_waiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      Request& r = **it;
      const std::string host = http_detail::connection_host(r.url);
      auto found = held_.find(host);
      if (held_total_ >= kMaxConnections || (found != held_.end() && found->second >= kConnectionsPerHost)) {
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
    r.reason.clear();
    r.head_headers = Json::array();
    r.location.reset();
    r.redirect = false;
    r.error_buffer[0] = '\0';
    r.body_at = 0;
    CURL* e = r.easy = curl_easy_init();
    if (e == nullptr) return fail_send(r, http_detail::failed(r.url, "out of memory"));
    curl_easy_setopt(e, CURLOPT_PRIVATE, &r);
    curl_easy_setopt(e, CURLOPT_URL, r.url.href().c_str());
    // The URL goes out as it was checked.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(http_detail::kReceiveBuffer));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.error_buffer);
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfers::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfers::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfers::on_socket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &r);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfers::on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &r);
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
    std::vector<std::string> lines;
    for (const auto& [name, value] : r.headers) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    if (!named("accept-encoding")) lines.push_back("Accept-Encoding: " + std::string(http_detail::kAcceptEncoding));
    if (!named("accept")) lines.emplace_back("Accept:");
    if (!named("expect")) lines.emplace_back("Expect:");
    if (r.body && !named("content-type")) lines.emplace_back("Content-Type:");
    for (const std::string& line : lines) r.header_list = curl_slist_append(r.header_list, line.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.header_list);
    if (const CURLMcode added = curl_multi_add_handle(multi_, e); added != CURLM_OK) {
      curl_easy_cleanup(e);
      r.easy = nullptr;
      return fail_send(r, http_detail::failed(r.url, curl_multi_strerror(added)));
    }
    touch(r, true);
    busy_ = true;
  }

  // A hop's transfer is over (libcurl has handed on every byte it received).
  void finished(Request& r, CURLcode result) {
    release(r);
    if (r.stage == Request::Stage::Ended) return;
    if (r.redirect) return follow(r);
    if (r.stage == Request::Stage::Sending) {
      return fail_send(r, http_detail::failed(r.url, http_detail::reason_of(result, r.error_buffer)));
    }
    r.received_all = true;
    r.deadline.reset();
    if (result != CURLE_OK && !r.failure) {
      r.failure = http_detail::failed(r.url, http_detail::reason_of(result, r.error_buffer));
    }
  }
  // A redirect: its target is checked like the first URL before it is followed.
  void follow(Request& r) {
    auto next = check_url_scope(r.scope, http_detail::resolve(r.url, *r.location));
    if (!next) return fail_send(r, next.error());
    if ((r.status == 303 && r.method != "HEAD") || ((r.status == 301 || r.status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      std::erase_if(r.headers, [](const auto& h) {
        return http_text::equal_ignoring_case(h.first, "content-type") ||
               http_text::equal_ignoring_case(h.first, "content-length");
      });
    }
    if (!http_detail::same_origin(r.url, *next)) {
      std::erase_if(r.headers, [](const auto& h) {
        return std::ranges::any_of(http_detail::kCredentialHeaders,
                                   [&h](std::string_view c) { return http_text::equal_ignoring_case(h.first, c); });
      });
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
    long version = 0;
    curl_easy_getinfo(r.easy, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3) {
      // Requests share an HTTP/2 connection: one whose body is left unread
      // holds none of its own. Its status line has no reason phrase.
      let_go_connection(r);
      r.reason = status_phrase(r.status);
    }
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
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    self.touch(r);
    if (line.starts_with("HTTP/")) {
      // A status line: "HTTP/1.1 200 OK" (HTTP/2 has no reason phrase).
      const std::size_t code_at = line.find(' ');
      const std::string_view rest = code_at == std::string_view::npos ? "" : line.substr(code_at + 1);
      r.status = 0;
      for (char c : rest.substr(0, 3)) r.status = r.status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
      r.reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
      r.head_headers = Json::array();
      r.location.reset();
      return length;
    }
    if (line.empty()) {
      // The end of a head; an interim answer (1xx) is followed by the real one.
      if (r.status >= 100 && r.status < 200) return length;
      return self.head_received(r) ? length : 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = http_text::trimmed(line.substr(colon + 1));
    if (http_text::equal_ignoring_case(name, "location") && !r.location) r.location = std::string(value);
    if (http_text::equal_ignoring_case(name, "set-cookie")) self.cookies_changed_ = true;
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
  // A connection is being made, and then made: each starts the time-out again.
  static int on_socket(void* user, curl_socket_t, curlsocktype) {
    auto& r = *static_cast<Request*>(user);
    r.transfers->touch(r);
    return CURL_SOCKOPT_OK;
  }
  static int on_connected(void* user, char*, char*, int, int) {
    auto& r = *static_cast<Request*>(user);
    r.transfers->touch(r);
    return CURL_PREREQFUNC_OK;
  }

  std::string jar_text() {
    curl_slist* list = nullptr;
    curl_easy_getinfo(jar_, CURLINFO_COOKIELIST, &list);
    std::vector<std::string> lines;
    for (curl_slist* at = list; at != nullptr; at = at->next) lines.emplace_back(at->data);
    curl_slist_free_all(list);
    return cookie_file_text(lines, std::time(nullptr));
  }
  void save_cookies() {
    cookies_changed_ = false;
    if (!jar_file_) return;
    std::string text = jar_text();
    if (text == jar_text_) return;
    write_cookie_file(*jar_file_, text);
    jar_text_ = std::move(text);
  }

  HttpClient& client_;
  const std::chrono::seconds timeout_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;  // the cookies every transfer sees
  CURL* jar_ = nullptr;      // reads and fills the shared cookies
  std::optional<std::filesystem::path> jar_file_;
  std::string jar_text_;  // as the file has it
  bool cookies_changed_ = false;
  bool busy_ = false;  // something is left to do at once

  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> commands_;
  bool stopping_ = false;
  ThreadHandle thread_;

  // The client's thread alone touches these.
  std::map<HttpRequestId, std::shared_ptr<Request>> active_;
  std::list<Request*> waiting_;                           // for a connection, in the order they came
  std::map<std::string, std::size_t, std::less<>> held_;  // no entry: none held
  std::size_t held_total_ = 0;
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
