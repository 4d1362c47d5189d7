/*
 * Carries the page's HTTP requests: "fetch" checks the URL against the call's scope, builds a
 * request and answers an id, and the other commands use that id to send it, read its body in
 * pieces or cancel it. Those later commands hand their reply channel to the HttpClient, so the
 * calling thread does not wait for the network. The client lives in a state shared by the service
 * and the commands, and requests are tied to the label of the window that made them.
 */
#include "framework/services/http_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/binding.hpp"

namespace fw {
namespace http_commands {
namespace {

// File name of the cookie store inside the app's cache folder.
constexpr std::string_view kCookieJarName = ".cookies";

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// Headers as an object of texts or a list of [name, value] pairs.
struct HttpHeaders {
  // Both forms end as one list of pairs. {"Accept": "text/html"} and [["Accept", "text/html"]]
  // give the same result, but only the list form can repeat a name or fix the order. Absent
  // headers give an empty list.
  static std::expected<HttpHeaderList, std::string> take(const NativeCall& call) {
    auto value = read_optional_argument<Json>(call, "headers");
    if (!value) return std::unexpected(value.error());
    HttpHeaderList headers;
    if (!*value) return headers;
    auto invalid = [&call] {
      return std::unexpected(support::phrases::argument_error(
          call.command, "headers", "expected an object of texts or a list of [name, value] texts"));
    };
    if ((*value)->is_object()) {
      for (const auto& [name, text] : (*value)->items()) {
        if (!text.is_string()) return invalid();
        headers.emplace_back(name, text.get<std::string>());
      }
      return headers;
    }
    if (!(*value)->is_array()) return invalid();
    for (const Json& pair : **value) {
      // The size is tested before the elements are read. One bad pair refuses the whole call;
      // nothing is skipped or turned into text, so a number as value is an error.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return invalid();
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
  }
};

// The body as a text (sent as UTF-8) or a list of bytes.
struct HttpBody {
  // The argument is first read as plain JSON to see its kind, and read again as bytes unless it is
  // a text. An empty text gives a body of zero bytes, which differs from an absent one. The text
  // "é" becomes two bytes.
  static std::expected<std::optional<std::vector<std::uint8_t>>, std::string> take(const NativeCall& call) {
    auto text = read_optional_argument<Json>(call, "data");
    if (!text) return std::unexpected(text.error());
    if (*text && (*text)->is_string()) {
      const auto& s = (*text)->get_ref<const std::string&>();
      return std::vector<std::uint8_t>(s.begin(), s.end());
    }
    return read_optional_argument<std::vector<std::uint8_t>>(call, "data");
  }
};

// The running client, each command's first input: once the run has ended,
// a known command is refused before any of its arguments is read.
struct HttpRunningClient {
  static std::expected<std::reference_wrapper<HttpClient>, std::string> take(const NativeCall& call) {
    // Both tests are needed: the state can be present while its client pointer is empty.
    auto state = call.webview.app().state<HttpClientState>();
    if (!state || !state->client) return std::unexpected("the HTTP client has stopped");
    return std::ref(*state->client);
  }
};

// The call's URL scope; a call that passed untested may reach nothing.
struct HttpScope {
  static std::expected<UrlScope, std::string> take(const NativeCall& call) {
    const auto& tables = call.webview.app().context().permissions;
    // The empty scope makes check_url_scope in fetch refuse the URL, so the page gets an ordinary
    // scope error.
    if (!tables || !call.acl) return UrlScope{};
    return url_scope_of_call(*tables, *call.acl);
  }
};

std::expected<HttpRequestId, std::string> fetch(HttpClient& client, const std::string& url,
                                                const std::optional<std::string>& method, HttpHeaderList headers,
                                                std::optional<std::vector<std::uint8_t>> body,
                                                std::optional<std::uint32_t> redirects, UrlScope scope,
                                                const std::string& window) {
  // The URL is read once; what was checked is what goes out.
  auto checked = check_url_scope(scope, url);
  if (!checked) return std::unexpected(checked.error());
  HttpRequestSpec spec;
  // Options left out fall back: GET for the method, and the default of HttpRequestSpec for
  // redirects. A given 0 is passed on as 0, not taken as absent.
  spec.method = method.value_or("GET");
  spec.url = std::move(*checked);
  spec.headers = std::move(headers);
  spec.body = std::move(body);
  if (redirects) spec.max_redirections = *redirects;
  if (auto valid = check_request_spec(spec); !valid) return std::unexpected(valid.error());
  // The scope goes along to the client, so this move has to come after the check above.
  return client.fetch(std::move(spec), std::move(scope), window);
}

// The steps after fetch answer from the request's thread.
Answered fetch_send(HttpClient& client, const std::string& window, HttpRequestId rid, ReplyChannel reply) {
  client.send(window, rid, std::move(reply));
  return {};
}

// The page calls this again and again for one body; max_bytes bounds a single piece, not the
// whole.
Answered fetch_read_body(HttpClient& client, const std::string& window, HttpRequestId rid,
                         std::optional<std::uint32_t> max_bytes, ReplyChannel reply) {
  client.read_body(window, rid, max_bytes.value_or(HttpClient::kDefaultChunk), std::move(reply));
  return {};
}

// Serves both "fetch_cancel" and "fetch_cancel_body", so a change here alters both commands.
Answered fetch_cancel(HttpClient& client, const std::string& window, HttpRequestId rid, ReplyChannel reply) {
  client.cancel(window, rid, std::move(reply));
  return {};
}

using RequestId = Arg<HttpRequestId, "rid">;

// All rows run inline, which suits bodies that only check and hand over; one that waited would
// hold up the calling thread. The running client stands first in each row, so that its refusal
// comes before argument errors.
constexpr auto kHttpRows = sorted_by_length(std::array{
    row<"fetch", &fetch, Inline, HttpRunningClient, Arg<std::string, "url">, Opt<std::string, "method">, HttpHeaders,
        HttpBody, Opt<std::uint32_t, "maxRedirections">, HttpScope, CallingLabel>(),
    row<"fetch_send", &fetch_send, Inline, HttpRunningClient, CallingLabel, RequestId, ReplyTo>(),
    row<"fetch_read_body", &fetch_read_body, Inline, HttpRunningClient, CallingLabel, RequestId,
        Opt<std::uint32_t, "maxBytes">, ReplyTo>(),
    row<"fetch_cancel", &fetch_cancel, Inline, HttpRunningClient, CallingLabel, RequestId, ReplyTo>(),
    row<"fetch_cancel_body", &fetch_cancel, Inline, HttpRunningClient, CallingLabel, RequestId, ReplyTo>(),
});
constexpr CommandSet kHttpCommands{kHttpRows};

}  // namespace
}  // namespace http_commands

std::expected<void, std::string> HttpService::initialize(App& app) {
  HttpSettings settings;
  // Without a cache folder the cookies live as long as the run.
  if (auto cache = app.path().app_cache_dir()) settings.cookie_jar = *cache / http_commands::kCookieJarName;
  // The client is made before the state is handed over, so a command that finds the state also
  // finds a client in it.
  client_->client = std::make_unique<HttpClient>(std::move(settings));
  // The commands reach the client as a managed state.
  if (!app.manage_shared(client_)) return std::unexpected("the HTTP client is managed already");
  return {};
}

void HttpService::on_window_event(Window& window, const WindowEvent& event) {
  // The pointer is tested because a window can be destroyed while no client exists.
  if (client_->client && event.kind == WindowEventKind::Destroyed) client_->client->close_window(window.label());
}

bool HttpService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(http_commands::kHttpCommands.find(command), std::move(call));
}

}  // namespace fw
