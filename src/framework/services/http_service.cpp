#include "framework/services/http_service.hpp"

#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"

namespace fw {
namespace http_commands {
namespace {

constexpr std::string_view kCookieJarName = ".cookies";

// Headers as an object of texts or a list of [name, value] pairs.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> read_headers(const NativeCall& call) {
  auto value = read_optional_argument<Json>(call, "headers");
  if (!value) return std::unexpected(value.error());
  std::vector<std::pair<std::string, std::string>> headers;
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
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return invalid();
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// The body as a text (sent as UTF-8) or a list of bytes.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_body(const NativeCall& call) {
  auto text = read_optional_argument<Json>(call, "data");
  if (!text) return std::unexpected(text.error());
  if (*text && (*text)->is_string()) {
    const auto& s = (*text)->get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  return read_optional_argument<std::vector<std::uint8_t>>(call, "data");
}

std::expected<UrlScope, std::string> scope_of(const NativeCall& call) {
  const auto& tables = call.webview.app().context().permissions;
  // A call that passed untested may reach nothing.
  if (!tables || !call.acl) return UrlScope{};
  return url_scope_of_call(*tables, *call.acl);
}

std::expected<HttpRequestId, std::string> fetch(HttpClient& client, const NativeCall& call) {
  auto url = read_argument<std::string>(call, "url");
  if (!url) return std::unexpected(url.error());
  auto method = read_optional_argument<std::string>(call, "method");
  if (!method) return std::unexpected(method.error());
  auto headers = read_headers(call);
  if (!headers) return std::unexpected(headers.error());
  auto body = read_body(call);
  if (!body) return std::unexpected(body.error());
  auto redirects = read_optional_argument<std::uint32_t>(call, "maxRedirections");
  if (!redirects) return std::unexpected(redirects.error());
  auto scope = scope_of(call);
  if (!scope) return std::unexpected(scope.error());
  // The URL is read once; what was checked is what goes out.
  auto checked = check_url_scope(*scope, *url);
  if (!checked) return std::unexpected(checked.error());
  HttpRequestSpec spec;
  spec.method = method->value_or("GET");
  spec.url = std::move(*checked);
  spec.headers = std::move(*headers);
  spec.body = std::move(*body);
  if (*redirects) spec.max_redirections = **redirects;
  if (auto valid = check_request_spec(spec); !valid) return std::unexpected(valid.error());
  return client.fetch(std::move(spec), std::move(*scope), call.webview.label());
}

}  // namespace
}  // namespace http_commands

void HttpService::on_window_event(Window& window, const WindowEvent& event) {
  if (client_ && event.kind == WindowEventKind::Destroyed) client_->close_window(window.label());
}

std::expected<void, std::string> HttpService::initialize(App& app) {
  HttpSettings settings;
  // Without a cache folder the cookies live as long as the run.
  if (auto cache = app.path().app_cache_dir()) settings.cookie_jar = *cache / http_commands::kCookieJarName;
  client_ = std::make_unique<HttpClient>(std::move(settings));
  return {};
}

bool HttpService::handle_call(std::string_view command, NativeCall& call) {
  const bool known = command == "fetch" || command == "fetch_send" || command == "fetch_read_body" ||
                     command == "fetch_cancel" || command == "fetch_cancel_body";
  if (!known) return false;
  if (!client_) {
    call.reply.reject_text("the HTTP client has stopped");
    return true;
  }
  if (command == "fetch") {
    auto id = http_commands::fetch(*client_, call);
    if (id) {
      call.reply.resolve(Json(*id));
    } else {
      call.reply.reject_text(id.error());
    }
    return true;
  }
  auto rid = read_argument<HttpRequestId>(call, "rid");
  if (!rid) {
    call.reply.reject_text(rid.error());
    return true;
  }
  if (command == "fetch_send") {
    client_->send(call.webview.label(), *rid, call.reply);
  } else if (command == "fetch_read_body") {
    auto max = read_optional_argument<std::uint32_t>(call, "maxBytes");
    if (!max) {
      call.reply.reject_text(max.error());
      return true;
    }
    client_->read_body(call.webview.label(), *rid, max->value_or(HttpClient::kDefaultChunk), call.reply);
  } else {
    client_->cancel(call.webview.label(), *rid, call.reply);
  }
  return true;
}

}  // namespace fw
