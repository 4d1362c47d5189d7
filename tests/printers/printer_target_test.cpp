/*
 * Checks how the JSON that describes a chosen printer is turned into a typed target, or refused
 * with a sentence for the user. Two parameterized suites cover the refusals and the port number;
 * plain tests cover accepted targets, USB fields and the string readers. Inputs are mostly kept as
 * JSON text, so that a number, a string holding digits, null and a missing field stay distinct.
 * Text is trimmed before it is judged, and refusals quote the trimmed value.
 */
#include "printers/printer_target.hpp"

#include <gtest/gtest.h>

namespace printers {
namespace {

using support::Json;

// A target as JSON text and the exact sentence that must refuse it.
struct RefusedCase {
  const char* target;
  const char* sentence;
};

// GoogleTest finds this overload through the argument's namespace and names a failing case by its
// JSON. Without it, the parameter would be printed as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.target; }

class RefusedTarget : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTarget, GivesItsSentence) {
  auto parsed = parse_printer_target(Json::parse(GetParam().target));
  // Has to stop the test on failure, because error() may be read only when there is no value.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), GetParam().sentence);
}

// Anything but an object counts as no printer chosen, while an object without a usable kind gets
// the sentence about the connection type. The kind is trimmed and put in lower case, so "
// Bluetooth " is quoted as "bluetooth". Numbers fail in two ways: a value that is not a whole
// number, such as "fast", and a whole number out of range, such as a baud rate of 299 or 4000001,
// just outside 300 to 4000000. A USB serial number without a vendor id or path does not identify a
// printer.
INSTANTIATE_TEST_SUITE_P(
    Sentences, RefusedTarget,
    testing::Values(
        RefusedCase{"null", "No printer was chosen. Pick a printer in printer settings."},
        RefusedCase{R"("tcp")", "No printer was chosen. Pick a printer in printer settings."},
        RefusedCase{"[]", "No printer was chosen. Pick a printer in printer settings."},
        RefusedCase{"{}", "The printer connection type is missing. Set up the printer again in printer settings."},
        RefusedCase{R"({"kind":5})",
                    "The printer connection type is missing. Set up the printer again in printer settings."},
        RefusedCase{R"({"kind":"  "})",
                    "The printer connection type is missing. Set up the printer again in printer settings."},
        RefusedCase{R"({"kind":" Bluetooth "})",
                    "The printer connection type \"bluetooth\" is not supported on this computer."},
        RefusedCase{R"({"kind":"os"})", "No printer name was given. Pick a printer in printer settings."},
        RefusedCase{R"({"kind":"os","name":" \t"})", "No printer name was given. Pick a printer in printer settings."},
        RefusedCase{R"({"kind":"tcp"})",
                    "No printer address was given. Enter the printer's IP address in printer settings."},
        RefusedCase{R"({"kind":"tcp","host":" 10.0.0.5/24 "})",
                    "\"10.0.0.5/24\" is not a valid printer address. Enter an IP address like 192.168.1.50."},
        RefusedCase{R"({"kind":"tcp","host":"10.0 .0.5"})",
                    "\"10.0 .0.5\" is not a valid printer address. Enter an IP address like 192.168.1.50."},
        RefusedCase{"{\"kind\":\"tcp\",\"host\":\"10.0\u00a0.0.5\"}",
                    "\"10.0\u00a0.0.5\" is not a valid printer address. Enter an IP address like 192.168.1.50."},
        // The host is checked before the port.
        RefusedCase{R"({"kind":"tcp","host":"a b","port":"x"})",
                    "\"a b\" is not a valid printer address. Enter an IP address like 192.168.1.50."},
        RefusedCase{R"({"kind":"serial"})",
                    "No serial port was given. Pick the printer's port in printer settings."},
        RefusedCase{R"({"kind":"serial","port":"/dev/ttyS0","baud":299})",
                    "The baud rate 299 is not valid. Most receipt printers use 9600, 19200, 38400 or 115200."},
        RefusedCase{R"({"kind":"serial","port":"/dev/ttyS0","baud":4000001})",
                    "The baud rate 4000001 is not valid. Most receipt printers use 9600, 19200, 38400 or 115200."},
        RefusedCase{R"({"kind":"serial","port":"/dev/ttyS0","baud":"fast"})", "The baud rate must be a whole number."},
        RefusedCase{R"({"kind":"usb","vid":65536})",
                    "The USB vendor id is not valid. Find the printer again in printer settings."},
        RefusedCase{R"({"kind":"usb","vid":-1})",
                    "The USB vendor id is not valid. Find the printer again in printer settings."},
        RefusedCase{R"({"kind":"usb","vid":1,"pid":70000})",
                    "The USB product id is not valid. Find the printer again in printer settings."},
        RefusedCase{R"({"kind":"usb","vid":"1.5"})", "The vendor id must be a whole number."},
        RefusedCase{R"({"kind":"usb","vid":1,"pid":true})", "The product id must be a whole number."},
        RefusedCase{R"({"kind":"usb","serial":"ABC"})",
                    "The USB printer was not identified. Find the printer again in printer settings."},
        RefusedCase{R"({"kind":"usb","path":"   "})",
                    "The USB printer was not identified. Find the printer again in printer settings."}));

// With both fields null the port is left out and must fall back to 9100. The expected sentence
// decides which branch of the test runs.
struct PortCase {
  const char* port;  // JSON text of the "port" field, or nullptr for none
  const char* sentence;  // nullptr: accepted as 9100
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << (c.port != nullptr ? c.port : "(missing)"); }

class TcpPort : public testing::TestWithParam<PortCase> {};

TEST_P(TcpPort, IsReadAsAWholeNumberInRange) {
  // The kind's capitals and the blanks around both values are deliberate: every accepted port case
  // also proves that they are cleaned up.
  Json target = {{"kind", " TCP "}, {"host", " 10.0.0.5 "}};
  // A null pointer leaves the key out, whereas the text "null" stores a JSON null. Both must lead
  // to the default port, but they are different inputs.
  if (GetParam().port != nullptr) target["port"] = Json::parse(GetParam().port);
  auto parsed = parse_printer_target(target);
  if (GetParam().sentence == nullptr) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto& tcp = std::get<PrinterTarget::Tcp>(parsed->kind);
    EXPECT_EQ(tcp.host, "10.0.0.5");
    EXPECT_EQ(tcp.port, 9100);
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().sentence);
  }
}

constexpr const char* kWhole = "The port number must be a whole number.";

// The two sentences part at the signed 64-bit range. -9223372036854775808 still fits, so it is
// read and refused as a port out of range; 9223372036854775808 is one past the top and does not
// count as a whole number. A fraction is refused even when it is zero, as in 9100.0. Text may have
// outer blanks, one sign and leading zeros: "09100" is read as decimal 9100. Empty text means the
// default.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TcpPort,
    testing::Values(PortCase{nullptr, nullptr}, PortCase{"9100", nullptr}, PortCase{R"("9100")", nullptr},
                    PortCase{R"(" +9100 ")", nullptr}, PortCase{R"("09100")", nullptr}, PortCase{R"("")", nullptr},
                    PortCase{"null", nullptr}, PortCase{"9100.0", kWhole}, PortCase{R"("9100.0")", kWhole},
                    PortCase{R"("91 00")", kWhole}, PortCase{R"("+")", kWhole}, PortCase{R"("+-9100")", kWhole},
                    PortCase{R"("1e3")", kWhole}, PortCase{"true", kWhole}, PortCase{"[9100]", kWhole},
                    PortCase{"{}", kWhole}, PortCase{"18446744073709551615", kWhole},
                    PortCase{R"("9223372036854775808")", kWhole},
                    PortCase{"0", "The port 0 is not valid. Network receipt printers normally use port 9100."},
                    PortCase{"-1", "The port -1 is not valid. Network receipt printers normally use port 9100."},
                    PortCase{R"("-9223372036854775808")",
                             "The port -9223372036854775808 is not valid. Network receipt printers normally use port "
                             "9100."},
                    PortCase{"65536", "The port 65536 is not valid. Network receipt printers normally use port 9100."}));

TEST(PrinterTarget, AcceptsEachKind) {
  // 65535 is the highest port accepted; the next case takes the lowest, 1, given as text.
  auto tcp = parse_printer_target(Json::parse(R"({"kind":"tcp","host":"printer.local","port":65535})"));
  ASSERT_TRUE(tcp.has_value());
  EXPECT_EQ(std::get<PrinterTarget::Tcp>(tcp->kind).port, 65535);

  // Colons are allowed in a host, so an IPv6 address goes through unchanged and is not split into
  // host and port.
  auto ipv6 = parse_printer_target(Json::parse(R"({"kind":"tcp","host":"::1","port":"1"})"));
  ASSERT_TRUE(ipv6.has_value());
  EXPECT_EQ(std::get<PrinterTarget::Tcp>(ipv6->kind).host, "::1");

  // Blanks inside a printer name are kept, unlike in a host, where they are refused.
  auto os = parse_printer_target(Json::parse(R"({"kind":"OS","name":"  Kitchen Printer  "})"));
  ASSERT_TRUE(os.has_value());
  EXPECT_EQ(std::get<PrinterTarget::Os>(os->kind).name, "Kitchen Printer");

  auto serial = parse_printer_target(Json::parse(R"({"kind":"serial","port":" /dev/tty.usbserial-1 "})"));
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(std::get<PrinterTarget::Serial>(serial->kind).port, "/dev/tty.usbserial-1");
  // No baud rate was given, so this is the default.
  EXPECT_EQ(std::get<PrinterTarget::Serial>(serial->kind).baud, 9600u);

  // Both ends of the accepted baud range; the values just outside it are among the refusals above.
  // Parsing the text makes them JSON numbers, not strings.
  for (const char* baud : {"300", "4000000"}) {
    auto edge = parse_printer_target(Json{{"kind", "serial"}, {"port", "/dev/x"}, {"baud", Json::parse(baud)}});
    ASSERT_TRUE(edge.has_value()) << baud;
  }
}

TEST(PrinterTarget, ReadsUsbFields) {
  // Zero is a vendor id like any other and must not be taken for a missing one. It also identifies
  // the printer without a product id.
  auto zero = parse_printer_target(Json::parse(R"({"kind":"usb","vid":0})"));
  ASSERT_TRUE(zero.has_value());
  const auto& only_vid = std::get<PrinterTarget::Usb>(zero->kind);
  EXPECT_EQ(only_vid.vid, std::optional<std::uint16_t>(0));
  EXPECT_FALSE(only_vid.pid.has_value());

  // Text is read as decimal, so "0x1" is refused, and that one bad field refuses the whole target
  // although its path alone would name a printer.
  auto full = parse_printer_target(
      Json::parse(R"({"kind":"usb","vid":"0x1","pid":" 18 ","path":" 1-4 ","serial":"  "})"));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "The vendor id must be a whole number.");

  // A vendor id given as a number and a product id given as text may be mixed; the blanks around "
  // 18 " do not matter.
  auto named = parse_printer_target(
      Json::parse(R"({"kind":"usb","vid":2748,"pid":" 18 ","path":" 1-4 ","serial":" S1 "})"));
  ASSERT_TRUE(named.has_value());
  const auto& usb = std::get<PrinterTarget::Usb>(named->kind);
  EXPECT_EQ(usb.vid, std::optional<std::uint16_t>(2748));
  EXPECT_EQ(usb.pid, std::optional<std::uint16_t>(18));
  EXPECT_EQ(usb.path, std::optional<std::string>("1-4"));
  EXPECT_EQ(usb.serial, std::optional<std::string>("S1"));
}

TEST(PrinterTarget, StringFieldsOfOtherTypesAreAbsent) {
  // One field of the wrong type, one with outer blanks and one that is nothing but blanks. The
  // trimmed reader tells a blank field, which gives an empty string, from an absent one; the
  // optional reader treats both as absent.
  const Json object = {{"n", 5}, {"s", "  x "}, {"b", "  "}};
  EXPECT_FALSE(read_trimmed_string_field(object, "n").has_value());
  EXPECT_FALSE(read_trimmed_string_field(object, "missing").has_value());
  EXPECT_EQ(read_trimmed_string_field(object, "s"), std::optional<std::string_view>("x"));
  EXPECT_EQ(read_trimmed_string_field(object, "b"), std::optional<std::string_view>(""));
  EXPECT_FALSE(read_optional_string_field(object, "b").has_value());
}

}  // namespace
}  // namespace printers
