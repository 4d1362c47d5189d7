// The event service and the dialog service on the headless backend.

#include <gtest/gtest.h>

#include <mutex>

#include "framework/services/core_services.hpp"
#include "framework/services/dialog_service.hpp"
#include "headless_app.hpp"

namespace {

using fw::Json;
using testing_support::HeadlessApp;

// Sends event and dialog commands as the pages of two windows and checks both the replies and what
// the headless backend saw. Events emitted by a page go through the backend's sink into `seen`,
// which `take` empties, so a check covers only what arrived since the last one. Dialogs are
// answered from answers queued beforehand and recorded for `shown_dialogs`, so an answer must be
// queued before the call that uses it. This helper gives the second window, which both fixtures
// add beside the main one.
fw::WindowConfig display_window() {
  fw::WindowConfig display;
  display.label = "customer-display";
  return display;
}

class Events : public testing::Test {
 protected:
  // Comparable member by member, so whole lists can be checked at once, order included.
  struct Seen {
    std::string window, event, payload;
    bool operator==(const Seen&) const = default;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  // Declared last, so the application goes first and its sink cannot touch a destroyed `mutex` or
  // `seen`.
  std::unique_ptr<HeadlessApp> running;

  void SetUp() override {
    fw::Builder builder;
    fw::add_core_services(builder);
    running = std::make_unique<HeadlessApp>(
        std::move(builder), testing_support::test_context({testing_support::hidden_main(), display_window()}));
    // The views own nothing, so the texts are copied before they are kept.
    running->backend().set_page_event_sink([this](std::string_view w, std::string_view e, std::string_view p) {
      std::lock_guard lock(mutex);
      seen.push_back(Seen{std::string(w), std::string(e), std::string(p)});
    });
  }
  std::vector<Seen> take() {
    std::lock_guard lock(mutex);
    return std::exchange(seen, {});
  }
  // Adds the service's prefix, so tests name just the command; `window` is the label of the page
  // that calls.
  fw::Reply call(std::string command, Json args, std::string window = "main") {
    return running->call(std::move(window), "plugin:event|" + command, std::move(args));
  }
};

TEST_F(Events, EmitReachesEveryPageAndEmitToOne) {
  EXPECT_EQ(call("emit", {{"event", "till:total"}, {"payload", {{"total", "12.50"}}}}).json, "null");
  // Both windows get it, the sender included, in the order they are configured; the payload
  // arrives as compact JSON text.
  EXPECT_EQ(take(), (std::vector<Seen>{{"main", "till:total", R"({"total":"12.50"})"},
                                       {"customer-display", "till:total", R"({"total":"12.50"})"}}));

  EXPECT_EQ(call("emit_to", {{"target", "customer-display"}, {"event", "customer-display:message"}}).json, "null");
  EXPECT_EQ(take(), (std::vector<Seen>{{"customer-display", "customer-display:message", "null"}}));

  // From the customer display to the main window; a window that is not
  // there gets nothing, and that is no failure.
  EXPECT_TRUE(call("emit_to", {{"target", "main"}, {"event", "a/b_c-d"}, {"payload", 1}}, "customer-display").ok);
  EXPECT_TRUE(call("emit_to", {{"target", "kitchen"}, {"event", "x"}}).ok);
  EXPECT_EQ(take(), (std::vector<Seen>{{"main", "a/b_c-d", "1"}}));
}

TEST_F(Events, ListenHandsOutIdsAndNamesAreChecked) {
  fw::Reply first = call("listen", {{"event", "lan-hub:changed"}});
  fw::Reply second = call("listen", {{"event", "lan-hub:changed"}}, "customer-display");
  ASSERT_TRUE(first.ok && second.ok);
  // Ids differ even between windows listening to the same event.
  EXPECT_NE(first.json, second.json);
  EXPECT_TRUE(Json::parse(first.json).is_number_unsigned());
  EXPECT_EQ(call("unlisten", {{"event", "lan-hub:changed"}, {"id", Json::parse(first.json)}}).json, "null");

  // Besides the empty name, each holds a character outside the allowed set: a space, a non-ASCII
  // letter, a dot, angle brackets. Both commands share the check and its wording.
  for (std::string bad : {"", "a b", "é", "x.y", "<script>"}) {
    for (std::string command : {"listen", "emit"}) {
      fw::Reply reply = call(command, {{"event", bad}});
      EXPECT_EQ(Json::parse(reply.json),
                "the event name `" + bad + "` is not allowed: use letters, digits, `-`, `/`, `:` and `_`");
    }
  }
  // An id must be a number; the text `1` is refused even though it reads as one.
  EXPECT_FALSE(call("unlisten", {{"event", "x"}, {"id", "1"}}).ok);
  // emit_to reads its target before the event's name.
  EXPECT_EQ(Json::parse(call("emit_to", {{"event", "a b"}}).json),
            "invalid args `target` for command `plugin:event|emit_to`: command plugin:event|emit_to missing required "
            "key target");
  // None of the refused calls reached a page, nor did listening send anything.
  EXPECT_TRUE(take().empty());
}

// Registers the dialog service alone, without the core services, so it is shown to work on its
// own. The second window is there to check which window becomes a dialog's parent.
class Dialogs : public testing::Test {
 protected:
  std::unique_ptr<HeadlessApp> running;
  void SetUp() override {
    fw::Builder builder;
    builder.service(std::make_unique<fw::DialogService>());
    running = std::make_unique<HeadlessApp>(
        std::move(builder), testing_support::test_context({testing_support::hidden_main(), display_window()}));
  }
  fw::Reply call(std::string command, Json args, std::string window = "main") {
    return running->call(std::move(window), "plugin:dialog|" + command, std::move(args));
  }
};

TEST_F(Dialogs, MessageAnswersWhetherTheUserAccepted) {
  // With no answer queued the backend accepts.
  EXPECT_EQ(call("message", {{"message", "Paper is low"}}).json, "true");
  running->backend().answer_next_message(false);
  EXPECT_EQ(call("message",
                 {{"message", "Void the ticket?"}, {"title", "Void"}, {"kind", "warning"}, {"buttons", "ok_cancel"}},
                 "customer-display")
                .json,
            "false");
  running->backend().answer_next_message(true);
  EXPECT_EQ(call("message", {{"message", "Print?"}, {"buttons", "yes_no"}, {"kind", "error"}}).json, "true");

  auto shown = running->backend().shown_dialogs();
  // Stops here on a mismatch, since the indexing below could run past the end.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].parent, "main");
  // Left out, the title falls back to the application's name, the kind to Info and the buttons to
  // Ok.
  EXPECT_EQ(std::get<fw::MessageDialog>(shown[0].dialog),
            (fw::MessageDialog{"orlenta-test", "Paper is low", fw::MessageKind::Info, fw::MessageButtons::Ok}));
  EXPECT_EQ(shown[1].parent, "customer-display");
  EXPECT_EQ(std::get<fw::MessageDialog>(shown[1].dialog),
            (fw::MessageDialog{"Void", "Void the ticket?", fw::MessageKind::Warning, fw::MessageButtons::OkCancel}));
  EXPECT_EQ(std::get<fw::MessageDialog>(shown[2].dialog).buttons, fw::MessageButtons::YesNo);
  EXPECT_EQ(std::get<fw::MessageDialog>(shown[2].dialog).kind, fw::MessageKind::Error);
}

TEST_F(Dialogs, OpenAndSaveAnswerTheChosenPathsOrNull) {
  // Nothing is queued, which stands for the user cancelling: the answer is null and not an error.
  EXPECT_EQ(call("open", Json::object()).json, "null") << "cancelled";
  running->backend().answer_next_file_chooser({"/home/till/report.pdf"});
  // One chosen path is answered as a plain string. The doubled braces make `filters` a list
  // holding one object, because pairs that start with a text become an object.
  EXPECT_EQ(Json::parse(call("open", {{"filters", {{{"name", "PDF"}, {"extensions", {"pdf", "PDF"}}}}}}).json),
            "/home/till/report.pdf");
  running->backend().answer_next_file_chooser({"/a.csv", "/b.csv"});
  EXPECT_EQ(Json::parse(call("open", {{"multiple", true}, {"title", "Import"}}).json), (Json{"/a.csv", "/b.csv"}));
  running->backend().answer_next_file_chooser({"/home/till/export.csv"});
  EXPECT_EQ(Json::parse(call("save", {{"default_path", "/home/till/export.csv"}}).json), "/home/till/export.csv");
  running->backend().answer_next_file_chooser({"/srv/folder"});
  EXPECT_EQ(Json::parse(call("open", {{"directory", true}}).json), "/srv/folder");

  auto shown = running->backend().shown_dialogs();
  // The cancelled dialog counts too and sits at index 0, so the PDF one is at 1.
  ASSERT_EQ(shown.size(), 5u);
  fw::FileDialog pdf{fw::FileDialogKind::Open, "orlenta-test", "", {{"PDF", {"pdf", "PDF"}}}, false, false};
  EXPECT_EQ(std::get<fw::FileDialog>(shown[1].dialog), pdf);
  EXPECT_TRUE(std::get<fw::FileDialog>(shown[2].dialog).multiple);
  EXPECT_EQ(std::get<fw::FileDialog>(shown[2].dialog).title, "Import");
  fw::FileDialog save{fw::FileDialogKind::Save, "orlenta-test", "/home/till/export.csv", {}, false, false};
  EXPECT_EQ(std::get<fw::FileDialog>(shown[3].dialog), save);
  EXPECT_TRUE(std::get<fw::FileDialog>(shown[4].dialog).directory);
}

TEST_F(Dialogs, AWebViewWithoutAWindowGetsADialogWithoutParent) {
  // The caller's label matches no window, yet the dialog is still shown and answered.
  EXPECT_EQ(call("message", {{"message", "Paper is low"}}, "closed-meanwhile").json, "true");
  auto shown = running->backend().shown_dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].parent, "");
}

TEST_F(Dialogs, BadArgumentsShowNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The cases cover a missing key, unknown variants, a bad extension and wrong types. `../x` is
  // refused because an extension may hold dots but no slash.
  const std::vector<Case> cases = {
      {"message", Json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required "
       "key message"},
      {"message",
       {{"message", "x"}, {"kind", "fatal"}},
       "invalid args `kind` for command `plugin:dialog|message`: unknown variant `fatal`, expected one of `info`, "
       "`warning`, `error`"},
      {"message",
       {{"message", "x"}, {"buttons", "abort"}},
       "invalid args `buttons` for command `plugin:dialog|message`: unknown variant `abort`, expected one of `ok`, "
       "`ok_cancel`, `yes_no`"},
      {"open",
       {{"filters", {{{"name", "Any"}, {"extensions", {"../x"}}}}}},
       "invalid args `filters` for command `plugin:dialog|open`: invalid value: \"../x\", expected an extension "
       "without its dot (letters, digits, _ - + .) or *"},
      {"save",
       {{"filters", {"pdf"}}},
       "invalid args `filters` for command `plugin:dialog|save`: invalid type: string \"pdf\", expected a filter "
       "{name: text, extensions: [text]}"},
      {"open",
       {{"multiple", "yes"}},
       "invalid args `multiple` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
      // `kind` and `buttons` are both read before either is checked.
      {"message",
       {{"message", "x"}, {"kind", "fatal"}, {"buttons", 2}},
       "invalid args `buttons` for command `plugin:dialog|message`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    fw::Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(Json::parse(reply.json), c.error);
  }
  // Checked once after all cases: a dialog shown for any of them would still be recorded.
  EXPECT_TRUE(running->backend().shown_dialogs().empty());
}

}  // namespace
