// The serial commands as the page reaches them: through the dispatcher, with
// the framework's argument readers, answered before the dispatcher returns.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "serial_ports/pty_pair.hpp"

namespace {

using serial_ports::testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;

// Dispatches one call and gives its answer, which inline commands must have
// sent by the time the dispatcher returns.
fw::Reply dispatch(const std::string& command, const fw::Json& args) {
  // The callback shares ownership of this slot, so a reply that came after the return would still
  // write to live memory.
  auto answer = std::make_shared<std::optional<fw::Reply>>();
  fw::NativeCall call;
  call.command = command;
  call.body = args;
  call.reply = fw::ReplyChannel(std::make_shared<fw::ReplyTarget>([answer](fw::Reply reply) { *answer = reply; }));
  // These checks are non-fatal because a fatal one needs a function that returns void.
  EXPECT_TRUE(app::dispatch_command(std::move(call))) << command;
  EXPECT_TRUE(answer->has_value()) << command;
  // Without an answer the caller gets a failed reply, so its own checks fail instead of reading an
  // empty optional.
  return answer->value_or(fw::Reply{false, "no answer", std::nullopt});
}

// The first two cases fix the order. With a missing port and no data, the empty data is reported,
// so the check comes before opening. With a number as port and no data, the port's type error
// wins.
TEST(SerialDispatch, ArgumentsAreReadInOrderBeforeAnythingElse) {
  const struct {
    std::string command;
    std::string args;
    std::string error;
  } cases[] = {
      {"serial_write", R"({"port":"/dev/orlenta-no-such-port","baudRate":9600,"data":[]})",
       R"({"InvalidInput":"data is empty"})"},
      {"serial_write", R"({"port":7,"baudRate":9600,"data":[]})",
       R"("invalid args `port` for command `serial_write`: invalid type: integer `7`, expected a string")"},
      {"serial_write", R"({"port":"/dev/x","baudRate":"9600","data":[1]})",
       R"("invalid args `baudRate` for command `serial_write`: invalid type: string \"9600\", expected u32")"},
      {"serial_write", R"({"port":"/dev/x","baudRate":4294967296,"data":[1]})",
       R"("invalid args `baudRate` for command `serial_write`: invalid value: integer `4294967296`, expected u32")"},
      {"serial_write", R"({"port":"/dev/x","baudRate":9600,"data":[1,256]})",
       R"("invalid args `data` for command `serial_write`: invalid value: integer `256`, expected u8")"},
      {"serial_write", R"({"port":"/dev/x","baudRate":9600,"data":[-1]})",
       R"("invalid args `data` for command `serial_write`: invalid value: integer `-1`, expected u8")"},
      {"serial_write", R"({"port":"/dev/x","baudRate":9600})",
       R"("invalid args `data` for command `serial_write`: command serial_write missing required key data")"},
      {"serial_probe", R"({"baudRate":9600})",
       R"("invalid args `port` for command `serial_probe`: command serial_probe missing required key port")"},
      {"open_cash_drawer", R"({"port":"/dev/x","baudRate":null})",
       R"("invalid args `baudRate` for command `open_cash_drawer`: invalid type: null, expected u32")"},
      {"serial_probe", R"({"port":"/dev/orlenta-no-such-port","baudRate":9600})",
       R"({"Port":"No such file or directory"})"},
      {"open_cash_drawer", R"({"port":"/dev/tty.orlenta-no-such-port","baudRate":0})",
       R"({"Port":"No such file or directory"})"},
  };
  for (const auto& c : cases) {
    // The numeric cases sit just outside the ranges: 4294967296 is 2^32, one more than a u32
    // holds, and 256 and -1 are the neighbours of the u8 range.
    const fw::Reply reply = dispatch(c.command, fw::Json::parse(c.args));
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    // Argument errors arrive as a plain JSON string, errors from the command itself as an object
    // with one key naming the kind. Baud rate 0 passes the argument reader, so that case gets as
    // far as the missing port.
    EXPECT_EQ(reply.json, c.error) << c.command << " " << c.args;
  }
}

TEST(SerialDispatch, CommandsReachThePortAndAnswerNull) {
  PtyPair pty;
  const fw::Json port_args = {{"port", pty.path()}, {"baudRate", 9600}};

  fw::Reply reply = dispatch("open_cash_drawer", port_args);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // Reading after the reply works because the pseudo-terminal buffers the bytes until the test
  // collects them.
  EXPECT_EQ(pty.read_available(), (Bytes{0x1B, 0x70, 0x00, 0x19, 0xFA}));

  // A copy, so the probe further down still gets arguments without data.
  fw::Json write_args = port_args;
  write_args["data"] = {27, 64, 72, 105, 10};
  // Opening the same path again succeeds only if the previous command released its exclusive hold
  // before answering.
  reply = dispatch("serial_write", write_args);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  EXPECT_EQ(pty.read_available(), (Bytes{27, 64, 72, 105, 10}));

  reply = dispatch("serial_probe", port_args);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  // A probe opens the line but must put nothing on it; a shorter quiet time is enough to see that.
  EXPECT_TRUE(pty.read_available(std::chrono::milliseconds(50)).empty());
}

TEST(SerialDispatch, ListingAnswersRecordsWithTheirKeysInOrder) {
  // Reads the machine's sysfs only; no port is opened.
  const fw::Reply reply = dispatch("list_serial_ports", fw::Json::object());
  ASSERT_TRUE(reply.ok) << reply.json;
  // The ordered variant keeps keys as they stand in the text. The default nlohmann type sorts
  // them, which would hide a wrong order.
  const auto list = nlohmann::ordered_json::parse(reply.json);
  ASSERT_TRUE(list.is_array());
  // On a machine without serial ports the list is empty and the loop checks nothing, so the test
  // passes there too.
  for (const auto& record : list) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "manufacturer", "product", "serial_number", "vid", "pid"}));
  }
}

}  // namespace
