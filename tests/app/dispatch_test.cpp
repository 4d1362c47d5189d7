#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "common/reply_capture.hpp"
#include "framework/core/arguments.hpp"

namespace {

using testing_support::make_call;
using testing_support::ReplyCapture;

// A task command that waits until the test lets it go.
std::shared_future<void> g_released;

void slow_task(fw::NativeCall& call) {
  g_released.wait();
  call.reply.resolve(fw::Json("slow"));
}

void echo_inline(fw::NativeCall& call) {
  auto args = fw::read_arguments(call, fw::Required<std::string>{"text"});
  if (!args) {
    call.reply.reject_text(args.error());
    return;
  }
  call.reply.resolve(fw::Json(std::get<0>(*args)));
}

constexpr app::CommandTable kTestCommands{std::array{
    app::CommandEntry{"slow_task", app::Runs::Task, &slow_task},
    app::CommandEntry{"echo_inline", app::Runs::Inline, &echo_inline},
}};

TEST(Dispatch, InlineCallIsAnsweredWhileATaskStillRuns) {
  std::promise<void> release;
  g_released = release.get_future().share();
  ReplyCapture tasks;
  ReplyCapture inline_replies;
  ASSERT_TRUE(app::dispatch_entry(kTestCommands.find("slow_task"), make_call("slow_task", {}, tasks.channel())));
  ASSERT_TRUE(app::dispatch_entry(kTestCommands.find("slow_task"), make_call("slow_task", {}, tasks.channel())));
  ASSERT_TRUE(app::dispatch_entry(kTestCommands.find("echo_inline"),
                                  make_call("echo_inline", fw::Json{{"text", "hi"}}, inline_replies.channel())));
  // The inline command answered before dispatch returned.
  auto answered = inline_replies.replies();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].json, "\"hi\"");
  EXPECT_TRUE(tasks.replies().empty());
  release.set_value();
  auto done = tasks.wait_for(2);
  ASSERT_EQ(done.size(), 2u);
  for (const auto& r : done) EXPECT_EQ(r.json, "\"slow\"");
}

TEST(Dispatch, ArgumentErrorsAreAnsweredAsText) {
  ReplyCapture capture;
  ASSERT_TRUE(app::dispatch_entry(kTestCommands.find("echo_inline"),
                                  make_call("echo_inline", fw::RawBody{1}, capture.channel())));
  auto replies = capture.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json,
            "\"invalid args `text` for command `echo_inline`: command echo_inline expected a value for key text but "
            "the IPC call used a bytes payload\"");
}

TEST(Dispatch, NamesMatchByteForByte) {
  const std::string known = "lan_private_addresses";
  ASSERT_NE(app::kCommands.find(known), nullptr);
  const std::string unknown[] = {
      "Lan_private_addresses", " lan_private_addresses", "lan_private_addresses ", "lan_private_address",
      "lan_priv", "lan_private_addresses_x_", "", "crash_lo", std::string(26, 'a'), "lan_private_addresseS",
  };
  for (const auto& name : unknown) {
    ReplyCapture capture;
    EXPECT_FALSE(app::dispatch_command(make_call(name, fw::Json::object(), capture.channel()))) << name;
  }
}

TEST(Dispatch, OnlyTheSevenSynchronousCommandsRunInline) {
  const std::set<std::string_view> inline_commands = {
      "serial_write", "serial_probe", "open_cash_drawer", "list_serial_ports",
      "close_customer_display", "crash_log_take", "lan_private_addresses"};
  for (const auto& entry : app::kCommands.entries()) {
    EXPECT_EQ(entry.runs == app::Runs::Inline, inline_commands.contains(entry.name)) << entry.name;
    EXPECT_EQ(app::kCommands.find(entry.name), &entry) << entry.name;
  }
}

TEST(Dispatch, UnknownNameReleasesTheCallWithoutAnAnswer) {
  ReplyCapture capture;
  {
    fw::ReplyChannel own = capture.channel();
    EXPECT_FALSE(app::dispatch_command(make_call("print_Raw", fw::Json::object(), own)));
    EXPECT_FALSE(own.answered());  // the framework answers it "not found"
  }
}

TEST(Dispatch, TableIsIndexedByLength) {
  constexpr app::CommandTable table{std::array{
      app::CommandEntry{"bbbb", app::Runs::Inline, &echo_inline},
      app::CommandEntry{"aa", app::Runs::Inline, &echo_inline},
      app::CommandEntry{"cccc", app::Runs::Task, &slow_task},
  }};
  EXPECT_EQ(table.find("aa")->name, "aa");
  EXPECT_EQ(table.find("cccc")->runs, app::Runs::Task);
  EXPECT_EQ(table.find("bbbb")->runs, app::Runs::Inline);
  EXPECT_EQ(table.find("aaa"), nullptr);
  EXPECT_EQ(table.find(std::string(200, 'a')), nullptr);
}

}  // namespace
