/*
 * Checks how a command name and its arguments become a reply, from the table lookup through the
 * reading of arguments to the place where the work runs. Two small tables built here drive the
 * binding layer directly, while the program's own table is checked for its contents, its exact
 * name matching and its agreement with the console's bundled examples. Globals carry state between
 * the test bodies and the command functions: one holds slow tasks back, one records the thread
 * that did the work, one stands for a resource entry. A test that depends on one of them sets it
 * before it dispatches.
 */
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "assets/web_bundle.hpp"
#include "common/command_app.hpp"
#include "common/reply_capture.hpp"
#include "framework/core/arguments.hpp"
#include "framework/core/binding.hpp"
#include "framework/core/package.hpp"
#include "framework/core/permissions.hpp"
#include "local_store/store_error.hpp"
#include "support/json.hpp"

namespace {

using testing_support::make_call;
using testing_support::ReplyCapture;

// A task command that waits until the test lets it go.
std::shared_future<void> g_released;

// Blocks its thread until the promise behind g_released is fulfilled. Waiting on a shared_future
// without a state is undefined, so a test must assign the global before it dispatches this
// command.
std::string slow() {
  g_released.wait();
  return "slow";
}

// The reply is the input as JSON text, so hi comes back with quotes around it.
std::string echo(std::string text) { return text; }

// A row ties a name to a function address at compile time, followed by a tag for where it runs and
// one tag per input, in the order of the function's parameters.
constexpr auto kTestRows = fw::sorted_by_length(std::array{
    fw::row<"slow_task", &slow, fw::Task>(),
    fw::row<"echo_inline", &echo, fw::Inline, fw::Arg<std::string, "text">>(),
});
constexpr fw::CommandSet kTestCommands{kTestRows};

TEST(Dispatch, InlineCallIsAnsweredWhileATaskStillRuns) {
  std::promise<void> release;
  // Assigned before the first dispatch, because a task may read the global as soon as it starts.
  // share() is needed since two tasks wait on the one state.
  g_released = release.get_future().share();
  ReplyCapture tasks;
  ReplyCapture inline_replies;
  // Two held tasks go out ahead of the inline call, so its answer cannot come from waiting its
  // turn behind them.
  ASSERT_TRUE(fw::run_command(kTestCommands.find("slow_task"), make_call("slow_task", {}, tasks.channel())));
  ASSERT_TRUE(fw::run_command(kTestCommands.find("slow_task"), make_call("slow_task", {}, tasks.channel())));
  ASSERT_TRUE(fw::run_command(kTestCommands.find("echo_inline"),
                              make_call("echo_inline", fw::Json{{"text", "hi"}}, inline_replies.channel())));
  // The inline command answered before dispatch returned.
  auto answered = inline_replies.replies();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].json, "\"hi\"");
  // Both tasks still wait on the unfulfilled promise; a reply here would mean that slow did not
  // wait.
  EXPECT_TRUE(tasks.replies().empty());
  // Has to come before wait_for, whose two replies depend on it. If an ASSERT above returns early,
  // the tasks are freed as well: destroying the promise makes the state ready, and wait() does not
  // throw the broken promise.
  release.set_value();
  auto done = tasks.wait_for(2);
  ASSERT_EQ(done.size(), 2u);
  for (const auto& r : done) EXPECT_EQ(r.json, "\"slow\"");
}

TEST(Dispatch, ArgumentErrorsAreAnsweredAsText) {
  ReplyCapture capture;
  // The body is raw bytes, so there is no key to look text up in. run_command still returns true:
  // the call was taken, and its refusal travels through the reply channel.
  ASSERT_TRUE(
      fw::run_command(kTestCommands.find("echo_inline"), make_call("echo_inline", fw::RawBody{1}, capture.channel())));
  auto replies = capture.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json,
            "\"invalid args `text` for command `echo_inline`: command echo_inline expected a value for key text but "
            "the IPC call used a bytes payload\"");
}

TEST(Dispatch, OnlyTheStoresBatchAndQueryReadTheirArgumentsFromText) {
  // Comparing whole sets catches an extra command that reads text as well as a missing one.
  std::set<std::string_view> reading;
  for (const fw::CommandEntry& entry : app::kCommands.entries()) {
    if (entry.reads_args_text) reading.insert(entry.name);
  }
  EXPECT_EQ(reading, (std::set<std::string_view>{"local_store_batch", "local_store_query"}));
}

TEST(Dispatch, ACommandReadingNamedArgumentsGivenTextGetsItsValue) {
  ReplyCapture capture;
  // ArgsText carries the arguments as unparsed JSON. A command that reads by key has to get the
  // same value from it as from a parsed object.
  ASSERT_TRUE(fw::run_command(kTestCommands.find("echo_inline"),
                              make_call("echo_inline", fw::ArgsText{R"({"text":"hi"})"}, capture.channel())));
  auto replies = capture.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].json, "\"hi\"");
}

TEST(Dispatch, NamesMatchByteForByte) {
  const std::string known = "lan_private_addresses";
  // The exact name must be found first, otherwise the refusals below would prove nothing.
  ASSERT_NE(app::kCommands.find(known), nullptr);
  // Near misses in letter case, spaces and length, plus lengths just outside the table. crash_lo
  // and lan_priv have 8 characters, one fewer than the shortest names such as print_raw, and the
  // run of 26 letters is one longer than discover_network_printers with its 25.
  const std::string unknown[] = {
      "Lan_private_addresses", " lan_private_addresses", "lan_private_addresses ", "lan_private_address",
      "lan_priv", "lan_private_addresses_x_", "", "crash_lo", std::string(26, 'a'), "lan_private_addresseS",
  };
  for (const auto& name : unknown) {
    ReplyCapture capture;
    EXPECT_FALSE(app::dispatch_command(make_call(name, fw::Json::object(), capture.channel()))) << name;
  }
}

// The program's 31 commands and where each runs.
TEST(Dispatch, TableHoldsTheProgramsCommands) {
  using enum fw::Runs;
  // Written out by hand and not derived from the table, so a command that is added, dropped or
  // moved to another way of running fails here until this list is changed too.
  const std::vector<std::pair<std::string_view, fw::Runs>> commands = {
      {"app_window_ready", Task},       {"open_customer_display", Task}, {"close_customer_display", Inline},
      {"crash_log_take", Inline},       {"machine_id", Task},            {"printers_list", Task},
      {"print_raw", Task},              {"print_pdf", Task},             {"printer_status", Task},
      {"discover_network_printers", Task}, {"list_usb_printers", Task},  {"open_bluetooth_settings", Task},
      {"list_serial_ports", Inline},    {"serial_write", Inline},        {"serial_probe", Inline},
      {"open_cash_drawer", Inline},     {"lan_hub_start", Task},         {"lan_hub_stop", Task},
      {"lan_hub_status", Task},         {"lan_hub_publish", Task},       {"lan_hub_state", Task},
      {"lan_hub_bump", Task},           {"lan_hub_set_peers", Task},     {"lan_hub_rpc_take", Task},
      {"lan_hub_rpc_reply", Task},      {"lan_hub_touch", Task},         {"lan_hub_discover", Task},
      {"lan_private_addresses", Inline}, {"local_store_batch", Lane}, {"local_store_query", Lane},
      {"local_store_info", Lane},
  };
  ASSERT_EQ(commands.size(), 31u);
  for (const auto& [name, runs] : commands) {
    const fw::CommandEntry* entry = app::kCommands.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->runs, runs) << name;
  }
  // The loop found each listed name, and the names are distinct, so an equal count leaves no room
  // for a command that the list lacks.
  EXPECT_EQ(app::kCommands.entries().size(), commands.size());
}

// The console's picker is filled from its bundled list of commands by area,
// each an example [command, arguments, note?]; reads the list as (area, command).
void read_console_examples(std::vector<std::pair<std::string, std::string>>& out) {
  // A failed ASSERT returns from the function, which only works where the return type is void. The
  // list therefore comes back through the parameter, and callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that they stop too.
  auto text = assets::web_bundle().lookup("/assets/commands.json");
  ASSERT_TRUE(text.has_value());
  auto areas = support::parse_json(*text);
  ASSERT_TRUE(areas.has_value()) << areas.error();
  ASSERT_TRUE(areas->is_array());
  for (const fw::Json& area : *areas) {
    // The conditions stand in this order so that a lookup by key happens only on an object known
    // to hold that key.
    ASSERT_TRUE(area.is_object() && area.contains("area") && area["area"].is_string()) << area;
    ASSERT_TRUE(area.contains("examples") && area["examples"].is_array() && !area["examples"].empty()) << area;
    for (const fw::Json& example : area["examples"]) {
      // The size test comes before the entries are read by index: a lone [command] is refused
      // here, before example[1] is touched.
      ASSERT_TRUE(example.is_array() && example.size() >= 2 && example.size() <= 3) << example;
      ASSERT_TRUE(example[0].is_string() && example[1].is_object()) << example;
      if (example.size() == 3) {
        EXPECT_TRUE(example[2].is_string()) << example;
      }
      // Adds one pair per example and merges nothing, so a command listed twice shows up twice for
      // the callers.
      out.emplace_back(area["area"].get<std::string>(), example[0].get<std::string>());
    }
  }
}

// The console offers every command of the table once, and besides them only
// the framework services' commands ("plugin:...").
TEST(Dispatch, TheConsoleOffersEveryCommandOfTheTableOnce) {
  std::vector<std::pair<std::string, std::string>> examples;
  ASSERT_NO_FATAL_FAILURE(read_console_examples(examples));
  // A multiset keeps duplicates. With a plain set, a command offered twice would still compare
  // equal to the table.
  std::multiset<std::string> offered;
  for (const auto& [area, name] : examples) {
    if (!name.starts_with("plugin:")) offered.insert(name);
  }
  std::multiset<std::string> table;
  for (const fw::CommandEntry& entry : app::kCommands.entries()) table.emplace(entry.name);
  EXPECT_EQ(offered, table);
}

// The service commands the page of the main window may call: the keys the
// permission tables admit from it that name a command of the catalogue (its
// manifest's "allow-<command>" permission). The services' other admitted keys
// are the file service's scope markers, which name no command.
std::set<std::string> service_commands_of_main() {
  auto context = app::build_context();
  // Only a reference into what the context holds, so the context has to stay in scope for the
  // whole loop.
  const fw::PermissionTables& tables = *context.permissions;
  std::set<std::string> commands;
  for (const auto& [key, entries] : tables.allowed_commands) {
    if (!key.starts_with("plugin:")) continue;
    // Being listed under allowed_commands is not enough; the access check decides whether this
    // window, as a local caller, gets the command.
    if (!fw::check_command_access(tables, key, "main", "main", fw::CallOrigin::local())) continue;
    // Keys look like plugin:service|command, and the prefix is 7 characters long. In
    // plugin:fs|read_file the bar stands at index 9, so the service is the 2 characters from 7,
    // fs, and the command is what follows from 10, read_file.
    const std::size_t bar = key.find('|');
    const std::string service = key.substr(7, bar - 7);
    const std::string command = key.substr(bar + 1);
    auto manifest = tables.catalogue.find(service);
    // A service may stand in the catalogue under its plain name or with core: in front. The plain
    // name is tried first, and a service found under neither is skipped.
    if (manifest == tables.catalogue.end()) manifest = tables.catalogue.find("core:" + service);
    if (manifest == tables.catalogue.end()) continue;
    // Permission identifiers are spelled with hyphens: read_file becomes allow-read_file and then
    // allow-read-file.
    std::string identifier = "allow-" + command;
    std::ranges::replace(identifier, '_', '-');
    auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end()) continue;
    // Compares with the command as the key spells it. The identifier alone could not tell a_b from
    // a-b, since both turn into allow-a-b.
    const auto& allowed = permission->second.commands_allowed;
    if (!allowed.empty() && allowed.front() == command) commands.insert(key);
  }
  return commands;
}

// Every service command the main window may call has an example, under the
// area of its service ("<service> service"), and nothing the window may not
// call is offered.
TEST(Dispatch, TheConsoleOffersEveryServiceCommandTheMainWindowMayCall) {
  std::vector<std::pair<std::string, std::string>> examples;
  ASSERT_NO_FATAL_FAILURE(read_console_examples(examples));
  std::set<std::string> offered;
  for (const auto& [area, name] : examples) {
    if (!name.starts_with("plugin:")) continue;
    // A set is enough here: a service command may have several examples, unlike the table's own
    // commands.
    offered.insert(name);
    // The count is the bar's index less the 7 of the prefix. For plugin:autostart|enable the bar
    // stands at 16, which leaves the 9 characters of autostart.
    const std::string service = name.substr(7, name.find('|') - 7);
    EXPECT_EQ(area, service + " service") << name;
  }
  const std::set<std::string> callable = service_commands_of_main();
  std::vector<std::string> missing, refused;
  // set_difference needs both ranges sorted the same way, which std::set gives. Swapping the two
  // ranges finds the opposite mistake: first commands without an example, then examples the window
  // may not call.
  std::ranges::set_difference(callable, offered, std::back_inserter(missing));
  std::ranges::set_difference(offered, callable, std::back_inserter(refused));
  EXPECT_TRUE(missing.empty()) << "no example of " << testing::PrintToString(missing);
  EXPECT_TRUE(refused.empty()) << "offered but not callable: " << testing::PrintToString(refused);
  // The file service's scope markers are admitted keys but no commands.
  EXPECT_FALSE(callable.contains("plugin:fs|scope-app-index"));
  // Fixed names keep the test from passing on nothing, since two empty sets would have empty
  // differences as well.
  EXPECT_TRUE(callable.contains("plugin:fs|read_file"));
  EXPECT_TRUE(callable.contains("plugin:autostart|enable"));
}

TEST(Dispatch, UnknownNameReleasesTheCallWithoutAnAnswer) {
  ReplyCapture capture;
  {
    // Kept under a name of its own, so that its state can still be asked after the dispatcher has
    // given the call up.
    fw::ReplyChannel own = capture.channel();
    EXPECT_FALSE(app::dispatch_command(make_call("print_Raw", fw::Json::object(), own)));
    EXPECT_FALSE(own.answered());  // the framework answers it "not found"
  }
}

TEST(Dispatch, TableIsIndexedByLength) {
  // The name lengths come in as 4, 2, 4, so the sort has work to do.
  static constexpr auto kRows = fw::sorted_by_length(std::array{
      fw::row<"bbbb", &echo, fw::Inline, fw::Arg<std::string, "text">>(),
      fw::row<"aa", &echo, fw::Inline, fw::Arg<std::string, "text">>(),
      fw::row<"cccc", &slow, fw::Task>(),
  });
  constexpr fw::CommandSet table{kRows};
  // bbbb and cccc share a length but run differently, so a lookup that stopped at the length would
  // confuse them. No row has length 3, and 200 lies far beyond the longest name; both have to give
  // null.
  EXPECT_EQ(table.find("aa")->name, "aa");
  EXPECT_EQ(table.find("cccc")->runs, fw::Runs::Task);
  EXPECT_EQ(table.find("bbbb")->runs, fw::Runs::Inline);
  EXPECT_EQ(table.find("aaa"), nullptr);
  EXPECT_EQ(table.find(std::string(200, 'a')), nullptr);
}


namespace binding {

using testing_support::CommandApp;

// b stands before a, an order that an object sorted by key would lose, so the reply shows whether
// this text is passed on as written.
struct Record {
  std::string to_json_text() const { return R"({"b":1,"a":2})"; }
};

struct Counter {
  int value = 0;
};

// A default id belongs to no thread, so it also serves as the sign that no work has run. Work
// writes it before its answer is given, and the test reads it after that answer.
std::thread::id g_work_thread;

// The second half of a blocking command: prepare returns it, and calling it gives the result. It
// has an error of its own, so a failure in the work (n is 1) can be told from a refusal before it;
// 21 gives 42.
struct Work {
  std::uint32_t n;
  std::expected<std::uint32_t, std::string> operator()() const {
    g_work_thread = std::this_thread::get_id();
    if (n == 1) return std::unexpected(std::string("one fails in the work"));
    return n * 2;
  }
};

// Refuses 0 without making a Work, so g_work_thread stays untouched in that case.
std::expected<Work, std::string> prepare(std::uint32_t n) {
  if (n == 0) return std::unexpected(std::string("zero refused before any work"));
  return Work{n};
}

std::optional<std::string> maybe(bool some) { return some ? std::optional<std::string>("x") : std::nullopt; }
void nothing() {}
Record record() { return {}; }
// The space after the comma shows in the reply, which tells text passed through from text parsed
// and printed again.
support::JsonText text() { return {"[1, 2]"}; }
std::expected<void, std::string> fails() { return std::unexpected(std::string("it failed")); }
// The error is itself a JSON value, so the reply is an object and not a quoted string.
std::expected<int, fw::Json> fails_with_value() { return std::unexpected(fw::Json{{"code", 7}}); }
std::expected<void, local_store::StoreError> store_fails() {
  return std::unexpected(local_store::store_error_from_message("query accepts SELECT only"));
}
// Adds first, then answers with a sign that tells whether a label came: from 3, by 4 with a label
// makes the counter 7 and the answer -7. The unsigned type of by makes -1 fail while arguments are
// read, before the counter can change.
int bump(Counter& counter, std::uint16_t by, std::optional<std::string> label) {
  counter.value += by;
  return label ? -counter.value : counter.value;
}

constexpr std::string_view kStopped = "stopped";

// What a resource table holds; the input `Held` gives the body a hold on it.
std::shared_ptr<int> g_table_entry;
struct Held {
  // Copies the shared pointer, so the use count stays above the table's single hold until the call
  // lets this input go.
  static std::expected<std::shared_ptr<int>, std::string> take(const fw::NativeCall&) { return g_table_entry; }
};
// Together with touch and refuse this covers a value, no value and an error as the outcome of a
// command that holds an input.
int peek(const std::shared_ptr<int>& held) { return *held; }
void touch(const std::shared_ptr<int>&) {}
std::expected<void, std::string> refuse(const std::shared_ptr<int>&) { return std::unexpected(std::string("no")); }
// The work keeps its own hold until it has run.
auto held_work(const std::shared_ptr<int>& held) {
  // Captured by value, because the work runs after this function has returned and must not depend
  // on the caller's reference.
  return [held] { return *held; };
}

// peek is bound three times, so the same body is tried inline, as a task and in order by rid.
constexpr auto kBoundRows = fw::sorted_by_length(std::array{
    fw::row<"maybe", &maybe, fw::Inline, fw::Arg<bool, "some">>(),
    fw::row<"nothing", &nothing, fw::Inline>(),
    fw::row<"record", &record, fw::Inline>(),
    fw::row<"text", &text, fw::Inline>(),
    fw::row<"fails", &fails, fw::Inline>(),
    fw::row<"fails_with_value", &fails_with_value, fw::Inline>(),
    fw::row<"store_fails", &store_fails, fw::Inline>(),
    fw::row<"bump", &bump, fw::Inline, fw::State<Counter>, fw::Arg<std::uint16_t, "by">,
            fw::Opt<std::string, "label">>(),
    fw::row<"work", &prepare, fw::Blocking<kStopped>, fw::Arg<std::uint32_t, "n">>(),
    fw::row<"peek_inline", &peek, fw::Inline, Held>(),
    fw::row<"peek_task", &peek, fw::Task, Held>(),
    fw::row<"peek_in_order", &peek, fw::InOrderOf<"rid">, Held>(),
    fw::row<"touch_task", &touch, fw::Task, Held>(),
    fw::row<"refuse_task", &refuse, fw::Task, Held>(),
    fw::row<"held_work", &held_work, fw::Blocking<kStopped>, Held>(),
});
constexpr fw::CommandSet kBound{kBoundRows};

class Binding : public ::testing::Test {
 protected:
  fw::Reply run(const char* command, fw::Json args) {
    ReplyCapture capture;
    fw::NativeCall call = commands_.make(command, std::move(args), capture.channel());
    // start is called directly and the replies are read right after it, so the answer must be
    // there when it returns, for the blocking command as well.
    kBound.find(command)->start(call);
    auto replies = capture.replies();
    EXPECT_EQ(replies.size(), 1u) << command;
    // EXPECT does not end the test, so an empty list gives a default reply and replies[0] is not
    // read out of range.
    return replies.empty() ? fw::Reply{} : replies[0];
  }
  // GoogleTest builds a new fixture for each test, so a state managed in one test is not there in
  // the next.
  CommandApp commands_;
};

TEST_F(Binding, EveryOutcomeTakesItsReplyForm) {
  struct Case {
    const char* command;
    fw::Json args;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"maybe", {{"some", true}}, true, R"("x")"},
      {"maybe", {{"some", false}}, true, "null"},
      {"nothing", fw::Json::object(), true, "null"},
      {"record", fw::Json::object(), true, R"({"b":1,"a":2})"},
      {"text", fw::Json::object(), true, "[1, 2]"},
      {"fails", fw::Json::object(), false, R"("it failed")"},
      {"fails_with_value", fw::Json::object(), false, R"({"code":7})"},
      {"store_fails", fw::Json::object(), false, R"({"code":"invalid","message":"query accepts SELECT only"})"},
  };
  for (const Case& c : cases) {
    fw::Reply reply = run(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(reply.json, c.json) << c.command;
  }
}

TEST_F(Binding, InputsAreTakenInOrderAndTheFirstFailureIsTheAnswer) {
  // The state is the first input of the row, so its absence is the answer although by is fine.
  // This has to run before manage below.
  EXPECT_EQ(run("bump", {{"by", 2}}).json, R"("state not managed for command bump")");
  Counter counter;
  commands_.manage(counter);
  // by is missing and label has the wrong type; only by is reported, since it comes earlier in the
  // row.
  EXPECT_EQ(run("bump", {{"label", 5}}).json,
            R"("invalid args `by` for command `bump`: command bump missing required key by")");
  EXPECT_EQ(run("bump", {{"by", -1}, {"label", 5}}).json,
            R"("invalid args `by` for command `bump`: invalid value: integer `-1`, expected u16")");
  EXPECT_EQ(run("bump", {{"by", 3}, {"label", 5}}).json,
            R"("invalid args `label` for command `bump`: invalid type: integer `5`, expected a string")");
  // None of the refused calls reached the function; the last one alone would have left 3 here.
  EXPECT_EQ(counter.value, 0);
  EXPECT_EQ(run("bump", {{"by", 3}}).json, "3");
  EXPECT_EQ(run("bump", {{"by", 4}, {"label", "x"}}).json, "-7");
}

TEST_F(Binding, BlockingWorkRunsOnTheBlockingPoolAfterItsChecks) {
  // Cleared first, because the global keeps whatever earlier work in this process left in it.
  g_work_thread = {};
  EXPECT_EQ(run("work", {{"n", 0}}).json, R"("zero refused before any work")");
  EXPECT_EQ(g_work_thread, std::thread::id{});
  fw::Reply reply = run("work", {{"n", 21}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "42");
  EXPECT_NE(g_work_thread, std::this_thread::get_id());
  EXPECT_EQ(run("work", {{"n", 1}}).json, R"("one fails in the work")");
}

// Once its answer is given, a call holds nothing of what its inputs took:
// a close the page sends on reading the answer frees what it closes.
TEST_F(Binding, ACallLetsGoOfItsInputsBeforeItIsAnswered) {
  for (const char* command : {"peek_inline", "peek_task", "peek_in_order", "touch_task", "refuse_task", "held_work"}) {
    // A new entry for each command, with a use count of 1 before the call takes its hold.
    g_table_entry = std::make_shared<int>(5);
    struct Seen {
      std::promise<long> holds;
    };
    // Shared with the reply callback, which may still run after a timed-out wait has ended this
    // test body.
    auto seen = std::make_shared<Seen>();
    auto holds = seen->holds.get_future();
    // The count is read inside the callback, at the moment of the answer. Read after the wait, a
    // hold released a little late would already be gone and go unnoticed.
    fw::ReplyChannel reply(std::make_shared<fw::ReplyTarget>([seen](fw::Reply) {
      // The table's own hold is the only one left.
      seen->holds.set_value(g_table_entry.use_count());
    }));
    // rid is what the in-order row sorts its calls by; the other rows do not name it.
    ASSERT_TRUE(fw::run_command(kBound.find(command), commands_.make(command, fw::Json{{"rid", 1}}, std::move(reply))));
    ASSERT_EQ(holds.wait_for(std::chrono::seconds(30)), std::future_status::ready) << command;
    EXPECT_EQ(holds.get(), 1) << command;
  }
  g_table_entry.reset();
}

}  // namespace binding

}  // namespace
