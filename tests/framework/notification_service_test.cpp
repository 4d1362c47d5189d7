/*
 * Sends notification commands through a whole headless app and compares the replies with what its
 * notifier recorded. SetUp starts a fresh app for each test; ok() and error() call a command from
 * the window "main" and decode the JSON reply, while desktop() gives the notifier, which also
 * plays the desktop's part. Ids count up from 1 within one app, so the expected numbers depend on
 * the order of the calls.
 */
#include "framework/services/notification_service.hpp"

#include <gtest/gtest.h>

#include "headless_app.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;

class Notifications : public testing::Test {
 protected:
  std::unique_ptr<HeadlessApp> running;
  void SetUp() override {
    fw::Builder builder;
    builder.service(std::make_unique<fw::NotificationService>());
    running = std::make_unique<HeadlessApp>(std::move(builder));
  }
  fw::HeadlessNotifier& desktop() { return running->backend().notifier(); }
  // A refused call is recorded as a failure but does not stop the test: the error's JSON is
  // returned and compared like any other value.
  Json ok(std::string command, Json args = Json::object()) {
    fw::Reply reply = running->call("main", "plugin:notification|" + command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json);
  }
  std::string error(std::string command, Json args = Json::object()) {
    fw::Reply reply = running->call("main", "plugin:notification|" + command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.json;
    return Json::parse(reply.json).get<std::string>();
  }
};

TEST_F(Notifications, ShownClosedAndTracked) {
  EXPECT_EQ(ok("notify", {{"title", "Order 12 ready"}, {"body", "Table 4"}}), 1);
  EXPECT_EQ(ok("show", {{"title", "Paper low"}, {"icon", "printer"}}), 2);
  // The batch goes on with the ids after the two single calls and answers with one id for each
  // entry, in order. The parentheses keep the comma in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(ok("batch", {{"notifications", {{{"title", "A"}}, {{"title", "B"}, {"body", "b"}}}}}), (Json{3, 4}));
  EXPECT_EQ(desktop().shown(), (std::vector<fw::Notification>{{"orlenta-test", "Order 12 ready", "Table 4", ""},
                                                              {"orlenta-test", "Paper low", "", "printer"},
                                                              {"orlenta-test", "A", "", ""},
                                                              {"orlenta-test", "B", "b", ""}}));

  // The desktop closes one by itself; the page cancels two, one of them twice.
  desktop().desktop_closes(3);
  // Id 3 is already gone, so this closes only 1; the next call then closes only 4. Ids no longer
  // active are passed over without an error, which is why closed() holds 1 and 4 once each.
  EXPECT_EQ(ok("cancel", {{"ids", {1, 3}}}), nullptr);
  EXPECT_EQ(ok("remove_active", {{"ids", {1, 4}}}), nullptr);
  EXPECT_EQ(desktop().closed(), (std::vector<std::uint32_t>{1, 4}));
  // Of the ids 1 to 4 only 2 is left. Its missing body is reported as an empty string, and its
  // icon is not reported.
  EXPECT_EQ(ok("get_active"), (Json{{{"id", 2}, {"title", "Paper low"}, {"body", ""}}}));
}

TEST_F(Notifications, TheDesktopGrantsThemWhileItsServiceAnswersAndMobileFeaturesAreNotSupported) {
  for (bool available : {true, false}) {
    desktop().set_available(available);
    const std::string state = available ? "granted" : "denied";
    EXPECT_EQ(ok("is_permission_granted"), available);
    EXPECT_EQ(ok("request_permission"), state);
    EXPECT_EQ(ok("permission_state"), state);
    EXPECT_EQ(ok("check_permissions"), state);
  }
  for (std::string command : {"get_pending", "create_channel", "delete_channel", "list_channels",
                              "register_action_types", "register_listener"}) {
    EXPECT_EQ(error(command), "plugin:notification|" + command + " is not supported by this program");
  }
}

TEST_F(Notifications, ArgumentsAreCheckedBeforeAnythingIsShown) {
  EXPECT_EQ(error("notify", {{"body", "x"}}),
            "invalid args `title` for command `plugin:notification|notify`: command plugin:notification|notify "
            "missing required key title");
  EXPECT_EQ(error("batch", {{"notifications", {{{"body", "x"}}}}}),
            "invalid args `notifications` for command `plugin:notification|batch`: missing field `title`");
  // A negative id is refused rather than wrapped round to a large unsigned one.
  EXPECT_EQ(error("cancel", {{"ids", {-1}}}),
            "invalid args `ids` for command `plugin:notification|cancel`: invalid value: integer `-1`, expected u32");
  EXPECT_TRUE(desktop().shown().empty());
}

}  // namespace
