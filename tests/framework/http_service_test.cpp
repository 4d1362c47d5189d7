#include "framework/services/http_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app_permissions.hpp"
#include "common/reply_capture.hpp"
#include "framework/core/permission_data.hpp"
#include "headless_app.hpp"
#include "loopback_http_server.hpp"
#include "printers/private_network.hpp"

namespace {

using fw::Json;
using testing_support::HttpTestRequest;
using testing_support::LoopbackHttpServer;

// The program's permission tables and the HTTP service, with a temporary home.
class ServiceApp {
 public:
  ServiceApp() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache_ = cache;
    ::unsetenv("XDG_CACHE_HOME");
    auto context = testing_support::test_context({testing_support::hidden_main()});
    auto tables = fw::permission_data::build(app_permissions::kTables);
    if (!tables) throw std::runtime_error(tables.error());
    context.permissions = std::move(*tables);
    fw::Builder builder;
    builder.service(std::make_unique<fw::HttpService>());
    app_.emplace(std::move(builder), std::move(context));
  }
  ~ServiceApp() {
    app_.reset();
    if (saved_cache_) ::setenv("XDG_CACHE_HOME", saved_cache_->c_str(), 1);
  }
  fw::Reply call(std::string_view command, Json args, std::string window = "main") {
    return app_->call(std::move(window), "plugin:http|" + std::string(command), std::move(args));
  }
  const testing_support::TempHome& home() const { return home_; }
  // Ends the event loop as the end of the run does, services told.
  void end_run() {
    app_->app().exit(0);
    app_->join();
  }
  // A call made once the loop has ended, handled on this thread.
  fw::Reply call_after_run(std::string_view command, Json args) {
    testing_support::ReplyCapture replies;
    app_->app().handle_call(testing_support::make_call("plugin:http|" + std::string(command), std::move(args),
                                                       replies.channel(), &app_->app()));
    return replies.wait_for(1).at(0);
  }

 private:
  std::optional<std::string> saved_cache_;
  testing_support::TempHome home_;
  std::optional<testing_support::HeadlessApp> app_;
};

TEST(HttpService, TheProgramsScopeDecidesWhichUrlsAFetchMayName) {
  ServiceApp app;
  struct Case {
    std::string url;
    bool admitted;
  };
  const Case cases[] = {
      {"http://localhost:8000/orders", true},
      {"http://127.0.0.1:8000/", true},
      {"http://127.0.0.1:8000", true},
      {"http://LOCALHOST:8000/a/../b?q=1#f", true},
      {"http://0x7f.0.0.1:8000/x", true},  // another spelling of 127.0.0.1
      {"http://10.1.2.3:47321/rpc", true},
      {"http://kitchen.local:47321/", true},
      {"https://127.0.0.1:47321/", false},  // the hubs speak plain HTTP
      {"http://127.0.0.1:8001/", false},
      {"http://127.0.0.1/", false},
      {"https://localhost:8000/", false},
      {"ftp://localhost:8000/", false},
      {"file:///etc/passwd", false},
      {"http://localhost:8000@evil.example/", false},  // user part, then another host
      {"http://evil.example/?http://localhost:8000/", false},
      {"http://127.0.0.1:8000.evil.example/", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fw::Reply reply = app.call("fetch", Json{{"url", c.url}}, "customer-display");
    EXPECT_EQ(reply.ok, c.admitted) << reply.json;
    if (reply.ok) {
      EXPECT_TRUE(app.call("fetch_cancel", Json{{"rid", Json::parse(reply.json)}}, "customer-display").ok);
    } else {
      EXPECT_EQ(Json::parse(reply.json), "url not allowed on the configured scope: " + c.url);
    }
  }
  EXPECT_EQ(Json::parse(app.call("fetch", Json{{"url", "http://localhost:8000/"}, {"method", "GE T"}}).json),
            "invalid HTTP method: GE T");
  EXPECT_EQ(Json::parse(app.call("fetch_send", Json{{"rid", 999}}).json), "no request with the id 999");
  EXPECT_FALSE(app.call("fetch", Json{{"url", "http://localhost:8000/"}, {"headers", Json::array({1})}}).ok);
}

// A page cannot reach a request of another window by its id.
TEST(HttpService, ARequestIdIsKnownOnlyToTheWindowThatFetched) {
  ServiceApp app;
  fw::Reply fetched = app.call("fetch", Json{{"url", "http://localhost:8000/orders"}});
  ASSERT_TRUE(fetched.ok) << fetched.json;
  const Json rid = Json::parse(fetched.json);
  for (std::string_view command : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(command);
    fw::Reply refused = app.call(command, Json{{"rid", rid}}, "customer-display");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(Json::parse(refused.json), "no request with the id " + rid.dump());
  }
  // The request is still there for its own window: not sent yet, then canceled.
  EXPECT_EQ(Json::parse(app.call("fetch_read_body", Json{{"rid", rid}}).json), "the request was not sent yet");
  EXPECT_TRUE(app.call("fetch_cancel", Json{{"rid", rid}}).ok);
}

// Once the run has ended, each of the service's commands is refused before
// any of its arguments is read.
TEST(HttpService, AfterTheRunEveryCommandAnswersThatTheClientHasStopped) {
  ServiceApp app;
  app.end_run();
  for (std::string_view command : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(command);
    fw::Reply refused = app.call_after_run(command, Json::object());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(Json::parse(refused.json), "the HTTP client has stopped");
  }
}

// Ports 8000 and 47321 are the scope's own, so the server takes them in a
// network namespace of the test's where nothing else can hold them.
TEST(HttpService, FetchesInsideTheScopeAndKeepsCookiesInTheCacheFolder) {
  bool ran = testing_support::run_in_private_network([] {
    LoopbackHttpServer hub(
        [](const HttpTestRequest& r, int fd, const std::atomic<bool>&) {
          if (r.target == "/state") {
            LoopbackHttpServer::respond(fd, 200, r.method + " " + r.body,
                                        "Set-Cookie: till=7; Path=/; Max-Age=600\r\n");
          } else if (r.target == "/away") {
            LoopbackHttpServer::respond(fd, 302, "", "Location: http://127.0.0.1:8000/state\r\n");
          } else {
            LoopbackHttpServer::respond(fd, 200, r.headers.contains("cookie") ? r.headers.at("cookie") : "-");
          }
        },
        47321);
    LoopbackHttpServer outside(
        [](const HttpTestRequest&, int fd, const std::atomic<bool>&) {
          LoopbackHttpServer::respond(fd, 302, "", "Location: http://127.0.0.1:9000/\r\n");
        },
        8000);
    ServiceApp app;
    auto value = [](const fw::Reply& reply) {
      EXPECT_TRUE(reply.ok) << reply.json;
      return Json::parse(testing_support::value_json(reply));
    };
    Json rid = value(app.call("fetch", Json{{"url", "http://127.0.0.1:47321/state"},
                                            {"method", "POST"},
                                            {"headers", Json{{"Content-Type", "text/plain"}}},
                                            {"data", "open"}}));
    EXPECT_EQ(value(app.call("fetch_send", Json{{"rid", rid}}))["status"], 200);
    EXPECT_EQ(value(app.call("fetch_read_body", Json{{"rid", rid}})),
              Json({{"data", Json::array({'P', 'O', 'S', 'T', ' ', 'o', 'p', 'e', 'n'})}, {"done", true}}));
    rid = value(app.call("fetch", Json{{"url", "http://127.0.0.1:47321/cookie"}}));
    value(app.call("fetch_send", Json{{"rid", rid}}));
    EXPECT_EQ(value(app.call("fetch_read_body", Json{{"rid", rid}, {"maxBytes", 3}}))["data"],
              Json::array({'t', 'i', 'l'}));
    EXPECT_EQ(value(app.call("fetch_cancel_body", Json{{"rid", rid}})), nullptr);

    // The loopback server on 8000 is in the scope, what it redirects to is not.
    rid = value(app.call("fetch", Json{{"url", "http://localhost:8000/"}}));
    fw::Reply refused = app.call("fetch_send", Json{{"rid", rid}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(Json::parse(refused.json), "url not allowed on the configured scope: http://127.0.0.1:9000/");

    // The jar is written when the run ends, if not before.
    app.end_run();
    std::ifstream jar(app.home().path() / ".cache/com.orlenta.test/.cookies");
    std::string text((std::istreambuf_iterator<char>(jar)), {});
    EXPECT_NE(text.find("till\t7"), std::string::npos) << text;
  });
  if (!ran) GTEST_SKIP() << "network namespaces need root";
}

}  // namespace
