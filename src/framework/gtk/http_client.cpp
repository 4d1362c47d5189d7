#include "framework/gtk/http_client.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>

#include "framework/core/thread.hpp"

namespace fw {
namespace http_detail {
namespace {

// Headers that carry credentials: not sent on to another origin by a redirect.
constexpr std::array<std::string_view, 3> kCredentialHeaders{"authorization", "cookie", "proxy-authorization"};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == y; });
}

bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

// The host whose connections a request to `url` takes, as libsoup tells them
// apart (the URL drops a default port, so each host has one spelling).
std::string connection_host(const Url& url) { return url.scheme + "://" + url.host + ":" + url.port_text(); }

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The parsed URL as GLib's URI, built from its parts: nothing is read again.
GUri* to_uri(const Url& url) {
  std::string host = url.host;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  std::string userinfo = url.username;
  if (!url.password.empty()) userinfo += ":" + url.password;
  return g_uri_build(G_URI_FLAGS_ENCODED, url.scheme.c_str(), userinfo.empty() ? nullptr : userinfo.c_str(),
                     host.c_str(), url.port ? static_cast<gint>(*url.port) : -1, url.path.c_str(),
                     url.query ? url.query->c_str() : nullptr, nullptr);
}

// A GLib call may fail without an error (a check inside libsoup that fails
// only prints a warning): that failure has a text of its own.
std::string error_text(const GError* error, const Url& url) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "the request was canceled";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return "the request to " + url.href() + " timed out";
  return "error sending request for url (" + url.href() +
         "): " + (error != nullptr ? error->message : "the connection failed without a reason");
}

// libsoup's chunked decoder reads the line that ends a body's trailers into
// the reader's buffer and fails, without an error, when that buffer has room
// for less than the line: the body stream is never asked for fewer bytes
// than this.
constexpr std::size_t kMinStreamRead = 4096;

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

struct HttpClient::Session {
  SoupSession* session = nullptr;
  ~Session() {
    if (session != nullptr) g_object_unref(session);
  }
};

struct HttpClient::Request {
  enum class Stage { Created, Sent, Ended };

  Request(HttpRequestId id, std::string owner, HttpRequestSpec spec, UrlScope scope, SoupSession* session,
          ConnectionSlots& slots, std::chrono::seconds timeout)
      : id(id),
        owner(std::move(owner)),
        spec(std::move(spec)),
        scope(std::move(scope)),
        session(SOUP_SESSION(g_object_ref(session))),
        slots(slots),
        timeout(timeout),
        cancellable(g_cancellable_new()) {}
  ~Request() {
    if (stream != nullptr) g_object_unref(stream);
    if (message != nullptr) g_object_unref(message);
    g_object_unref(cancellable);
    g_object_unref(session);
  }

  // Queues `step` for the request's thread, which the first step starts: a
  // request never sent holds no thread. The error is the answer to a step
  // that cannot run, since the request is closed or no thread can be started.
  std::expected<void, std::string> post(std::move_only_function<void()> step) {
    std::lock_guard lock(mutex);
    if (exited || closing) return std::unexpected("the request was canceled");
    steps.push_back(std::move(step));
    if (thread.joinable()) {
      ready.notify_one();
      return {};
    }
    auto started = spawn_thread(ThreadOptions{"http-request", 0}, [this] { run(); });
    if (!started) {
      steps.pop_back();
      return std::unexpected("no thread could be started for the request: " + started.error());
    }
    thread = std::move(*started);
    return {};
  }
  void close() {
    std::lock_guard lock(mutex);
    closing = true;
    if (!thread.joinable()) finished.store(true, std::memory_order_release);
    ready.notify_one();
  }
  void run() {
    for (;;) {
      std::move_only_function<void()> step;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return !steps.empty() || closing; });
        if (steps.empty()) {
          exited = true;
          break;
        }
        step = std::move(steps.front());
        steps.pop_front();
      }
      step();
    }
    // The message and its stream are let go on the thread that used them.
    if (stream != nullptr) {
      g_input_stream_close(stream, nullptr, nullptr);
      g_clear_object(&stream);
    }
    g_clear_object(&message);
    let_go_connection();
    finished.store(true, std::memory_order_release);
  }
  // Takes a connection slot for `url`; the error is the answer when none came.
  std::expected<void, std::string> take_connection(const Url& url) {
    std::string host = http_detail::connection_host(url);
    switch (slots.take(host, timeout, cancelled)) {
      case ConnectionSlots::Taken::Yes: connection_host = std::move(host); return {};
      case ConnectionSlots::Taken::TimedOut: return std::unexpected("the request to " + url.href() + " timed out");
      case ConnectionSlots::Taken::Canceled: break;
    }
    return std::unexpected("the request was canceled");
  }
  void let_go_connection() {
    if (connection_host) slots.give_back(*connection_host);
    connection_host.reset();
  }

  const HttpRequestId id;
  const std::string owner;  // the label of the window that fetched it
  const HttpRequestSpec spec;
  const UrlScope scope;
  SoupSession* const session;
  ConnectionSlots& slots;
  const std::chrono::seconds timeout;  // of the wait for a connection slot
  GCancellable* const cancellable;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> steps;
  bool closing = false;
  bool exited = false;
  ThreadHandle thread;

  // Reads up to `count` bytes of the body into `into`: fewer only at its
  // end. The error is the answer to the failed read.
  std::expected<std::size_t, std::string> read_body(std::uint8_t* into, std::size_t count) {
    std::size_t filled = std::min(count, ahead.size() - ahead_at);
    std::copy_n(ahead.begin() + static_cast<std::ptrdiff_t>(ahead_at), filled, into);
    ahead_at += filled;
    while (filled < count && !stream_ended) {
      const std::size_t wanted = count - filled;
      const bool through_ahead = wanted < http_detail::kMinStreamRead;
      if (through_ahead) ahead.resize(http_detail::kMinStreamRead);
      GError* error = nullptr;
      const gssize got = g_input_stream_read(stream, through_ahead ? ahead.data() : into + filled,
                                             through_ahead ? ahead.size() : wanted, cancellable, &error);
      if (got < 0) {
        std::string text = http_detail::error_text(error, final_url);
        g_clear_error(&error);
        return std::unexpected(std::move(text));
      }
      const auto size = static_cast<std::size_t>(got);
      stream_ended = size == 0;
      if (!through_ahead) {
        filled += size;
        continue;
      }
      ahead.resize(size);
      ahead_at = std::min(size, wanted);
      std::copy_n(ahead.begin(), ahead_at, into + filled);
      filled += ahead_at;
    }
    return filled;
  }

  // The request's thread alone touches these.
  Stage stage = Stage::Created;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  // Bytes of the body read from the stream beyond what a step asked for,
  // from `ahead_at` on, and whether the stream has nothing more.
  std::vector<std::uint8_t> ahead;
  std::size_t ahead_at = 0;
  bool stream_ended = false;
  Url final_url;
  // The host of the connection slot held, from the send of a message until
  // its stream is closed, which is when libsoup lets its connection go.
  std::optional<std::string> connection_host;
};

HttpClient::HttpClient(HttpSettings settings) : timeout_(settings.timeout), session_(std::make_unique<Session>()) {
  const auto seconds = static_cast<guint>(settings.timeout.count());
  // The slots decide which request waits for a connection: libsoup's own
  // bounds are wide enough that it never does.
  constexpr auto kConnections = static_cast<int>(kMaxConnections);
  session_->session = soup_session_new_with_options("timeout", seconds, "idle-timeout", seconds, "max-conns",
                                                    kConnections, "max-conns-per-host", kConnections, nullptr);
  if (settings.cookie_jar) {
    std::error_code ignored;
    std::filesystem::create_directories(settings.cookie_jar->parent_path(), ignored);
    SoupCookieJar* jar = soup_cookie_jar_text_new(settings.cookie_jar->c_str(), FALSE);
    soup_session_add_feature(session_->session, SOUP_SESSION_FEATURE(jar));
    g_object_unref(jar);
  }
}

HttpClient::~HttpClient() {
  std::vector<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, request] : requests_) open.push_back(request);
  }
  for (auto& request : open) end(*request);
  join_finished(true);
}

std::expected<HttpRequestId, std::string> HttpClient::fetch(HttpRequestSpec spec, UrlScope scope, std::string owner) {
  join_finished(false);
  std::lock_guard lock(mutex_);
  const auto kept =
      std::ranges::count_if(requests_, [&owner](const auto& entry) { return entry.second->owner == owner; });
  if (static_cast<std::size_t>(kept) >= kPerWindowLimit) {
    return std::unexpected("too many HTTP requests in this window (at most " + std::to_string(kPerWindowLimit) + ")");
  }
  const HttpRequestId id = next_++;
  requests_.emplace(id, std::make_shared<Request>(id, std::move(owner), std::move(spec), std::move(scope),
                                                  session_->session, slots_, timeout_));
  return id;
}

void HttpClient::close_window(std::string_view owner) {
  std::vector<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, request] : requests_) {
      if (request->owner == owner) open.push_back(request);
    }
  }
  for (auto& request : open) end(*request);
}

std::shared_ptr<HttpClient::Request> HttpClient::find(std::string_view owner, HttpRequestId id) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(id);
  return found == requests_.end() || found->second->owner != owner ? nullptr : found->second;
}

void HttpClient::end(Request& request) {
  request.cancelled.store(true);
  g_cancellable_cancel(request.cancellable);
  slots_.wake();
  retire(request.id);
}

void HttpClient::retire(HttpRequestId id) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(id);
    if (found == requests_.end()) return;
    request = found->second;
    requests_.erase(found);
    retired_.push_back(request);
  }
  request->close();
}

void HttpClient::join_finished(bool all) {
  std::vector<std::shared_ptr<Request>> done;
  {
    std::lock_guard lock(mutex_);
    auto ended = std::ranges::partition(
        retired_, [all](const auto& r) { return !all && !r->finished.load(std::memory_order_acquire); });
    done.assign(std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
    retired_.erase(ended.begin(), ended.end());
  }
  for (auto& request : done) request->thread.join();
}

std::size_t HttpClient::open_requests() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpClient::send(std::string_view owner, HttpRequestId id, ReplyChannel reply) {
  auto request = find(owner, id);
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  Request* r = request.get();
  auto posted = r->post([this, r, reply] {
    if (r->cancelled.load()) {
      reply.reject_text("the request was canceled");
      return;
    }
    if (r->stage != Request::Stage::Created) {
      reply.reject_text("the request was sent already");
      return;
    }
    auto end = [this, r, &reply](const std::string& error) {
      r->stage = Request::Stage::Ended;
      retire(r->id);
      reply.reject_text(error);
    };
    Url url = r->spec.url;
    std::string method = r->spec.method;
    auto headers = r->spec.headers;
    auto body = r->spec.body;
    for (std::uint32_t hops = 0;; ++hops) {
      GUri* uri = http_detail::to_uri(url);
      SoupMessage* message = uri != nullptr ? soup_message_new_from_uri(method.c_str(), uri) : nullptr;
      if (uri != nullptr) g_uri_unref(uri);
      if (message == nullptr) return end("the url cannot be requested: " + url.href());
      soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
      SoupMessageHeaders* request_headers = soup_message_get_request_headers(message);
      for (const auto& [name, value] : headers)
        soup_message_headers_append(request_headers, name.c_str(), value.c_str());
      if (body) {
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        soup_message_set_request_body_from_bytes(message, nullptr, bytes);
        g_bytes_unref(bytes);
      }
      if (auto taken = r->take_connection(url); !taken) {
        g_object_unref(message);
        return end(taken.error());
      }
      GError* error = nullptr;
      GInputStream* stream = soup_session_send(r->session, message, r->cancellable, &error);
      if (stream == nullptr) {
        std::string text = http_detail::error_text(error, url);
        g_error_free(error);
        g_object_unref(message);
        r->let_go_connection();
        return end(text);
      }
      // Requests share an HTTP/2 connection: one whose body is left unread
      // holds none of its own.
      if (soup_message_get_http_version(message) == SOUP_HTTP_2_0) r->let_go_connection();
      const guint status = soup_message_get_status(message);
      const char* location = soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
      if (!http_detail::is_redirect(status) || location == nullptr || hops >= r->spec.max_redirections) {
        r->message = message;
        r->stream = stream;
        r->final_url = url;
        r->stage = Request::Stage::Sent;
        Json head_headers = Json::array();
        soup_message_headers_foreach(
            soup_message_get_response_headers(message),
            [](const char* name, const char* value, gpointer list) {
              static_cast<Json*>(list)->push_back(Json::array({name, value}));
            },
            &head_headers);
        const char* reason = soup_message_get_reason_phrase(message);
        reply.resolve(Json{{"status", status},
                           {"statusText", reason != nullptr ? reason : ""},
                           {"headers", std::move(head_headers)},
                           {"url", url.href()},
                           {"rid", r->id}});
        return;
      }
      // A redirect: its target is checked like the first URL before it is followed.
      char* target = g_uri_resolve_relative(url.href().c_str(), location, G_URI_FLAGS_NONE, nullptr);
      std::string target_text = target != nullptr ? target : location;
      g_free(target);
      g_input_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
      g_object_unref(message);
      r->let_go_connection();
      auto next = check_url_scope(r->scope, target_text);
      if (!next) return end(next.error());
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        std::erase_if(headers, [](const auto& h) {
          return http_detail::equal_ignoring_case(h.first, "content-type") ||
                 http_detail::equal_ignoring_case(h.first, "content-length");
        });
      }
      if (!http_detail::same_origin(url, *next)) {
        std::erase_if(headers, [](const auto& h) {
          return std::ranges::any_of(http_detail::kCredentialHeaders,
                                     [&h](std::string_view c) { return http_detail::equal_ignoring_case(h.first, c); });
        });
      }
      url = std::move(*next);
    }
  });
  // A step that cannot run ends its request (a closed one has ended already).
  if (!posted) {
    retire(r->id);
    reply.reject_text(posted.error());
  }
}

void HttpClient::read_body(std::string_view owner, HttpRequestId id, std::size_t max_bytes, ReplyChannel reply) {
  auto request = find(owner, id);
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  Request* r = request.get();
  const std::size_t size = std::clamp<std::size_t>(max_bytes, 1, kMaxChunk);
  auto posted = r->post([this, r, size, reply] {
    if (r->cancelled.load()) {
      reply.reject_text("the request was canceled");
      return;
    }
    if (r->stage != Request::Stage::Sent) {
      reply.reject_text(r->stage == Request::Stage::Created ? "the request was not sent yet"
                                                            : "the response body was read to its end");
      return;
    }
    std::vector<std::uint8_t> buffer(size);
    auto read = r->read_body(buffer.data(), size);
    if (!read) {
      r->stage = Request::Stage::Ended;
      retire(r->id);
      reply.reject_text(read.error());
      return;
    }
    const bool done = *read < size;
    if (done) {
      r->stage = Request::Stage::Ended;
      retire(r->id);
    }
    buffer.resize(*read);
    reply.resolve_bytes(std::move(buffer), done ? "{\"done\":true}" : "{\"done\":false}");
  });
  if (!posted) {
    retire(r->id);
    reply.reject_text(posted.error());
  }
}

void HttpClient::cancel(std::string_view owner, HttpRequestId id, ReplyChannel reply) {
  auto request = find(owner, id);
  if (!request) {
    reply.reject_text("no request with the id " + std::to_string(id));
    return;
  }
  end(*request);
  reply.resolve_null();
}

}  // namespace fw
