#pragma once
// The HTTP client service ("http"): the page's requests to the addresses its
// URL scope allows, in steps (fetch, fetch_send, fetch_read_body, and
// fetch_cancel / fetch_cancel_body at any step). A request belongs to the
// window that fetched it and is canceled when that window goes. Cookies are kept in the file
// ".cookies" of the application cache folder. The commands and their shapes
// are in docs/page-api.md.

#include <memory>

#include "framework/core/service.hpp"
#include "framework/http/http_client.hpp"

namespace fw {

// The service's client as a managed state: none before the application is
// built and once the run has ended.
struct HttpClientState {
  std::unique_ptr<HttpClient> client;
};

class HttpService : public Service {
 public:
  std::string_view key() const override { return "http"; }
  std::expected<void, std::string> initialize(App& app) override;
  void on_window_event(Window& window, const WindowEvent& event) override;
  bool handle_call(std::string_view command, NativeCall& call) override;
  void on_exit(App&) override { client_->client.reset(); }

 private:
  std::shared_ptr<HttpClientState> client_ = std::make_shared<HttpClientState>();
};

}  // namespace fw
