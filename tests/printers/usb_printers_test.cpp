/*
 * Drives listing, target matching and sending against an in-memory USB bus, with one closing test
 * on the computer's own. A test fills FakeUsb with devices; the code under test asks it for a
 * list, then reads descriptors and opens handles through that list, while the fakes record what
 * happens in a shared UsbLog. Lists and handles keep references, so the devices and the log must
 * outlive them, and a handle must close before its list. A send looks at the bus twice, first to
 * choose a printer and then to open it, which is why results can be set per call.
 */
#include "printers/usb_printers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace printers {
namespace {

// The top bit of an endpoint address gives the direction: 0x01 is output 1, and 0x81 is input 1.
constexpr std::uint8_t kBulkOut = 0x01;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

// The defaults describe a printer that works, so a test sets just the fields its case depends on.
struct FakeDevice {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint8_t bus = 1;
  std::uint8_t address = 1;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  bool opens = true;
  bool claims = true;
  bool descriptor_readable = true;
  bool active_config_readable = true;
  // The braces nest interfaces, their alternate settings, and the endpoints of a setting. The
  // three numbers are interface, alternate setting and class, where 7 is the USB printer class.
  UsbConfigDescriptor config{{{UsbAltSetting{0, 0, 7, {{kBulkOut, kBulk}}}}}};
  // Bytes that each transfer takes at most; a transfer beyond the list fails.
  std::size_t transfer_size = 1 << 20;
  // Compared with the number of transfers logged so far: 0 fails the first, 1 lets one through and
  // fails the next. SIZE_MAX is out of reach, so by default nothing fails this way.
  std::size_t failing_transfer = SIZE_MAX;
};

// What happened to the fake devices, for the assertions.
struct UsbLog {
  // Sizes offered to bulk_transfer, not sizes taken; received holds the bytes that were taken.
  std::vector<std::size_t> transfers;
  std::vector<std::uint8_t> received;
  std::vector<std::string> calls;
  // Raised by the fakes' constructors and lowered by their destructors, so zero after a call means
  // that everything opened was closed.
  int open_handles = 0;
  int open_lists = 0;
};

class FakeHandle final : public UsbDeviceHandle {
 public:
  FakeHandle(const FakeDevice& device, UsbLog& log) : device_(device), log_(log) { ++log_.open_handles; }
  ~FakeHandle() override {
    --log_.open_handles;
    log_.calls.push_back("close");
  }
  // The indexes match those FakeList::device_descriptor hands out: 1 manufacturer, 2 product, 3
  // serial.
  std::optional<std::string> string_descriptor(std::uint8_t index) override {
    switch (index) {
      case 1: return device_.manufacturer;
      case 2: return device_.product;
      default: return device_.serial;
    }
  }
  void set_auto_detach_kernel_driver() override { log_.calls.push_back("detach"); }
  bool claim_interface(std::uint8_t number) override {
    log_.calls.push_back("claim " + std::to_string(number));
    return device_.claims;
  }
  void set_alt_setting(std::uint8_t number, std::uint8_t alt) override {
    log_.calls.push_back("alt " + std::to_string(number) + " " + std::to_string(alt));
  }
  void release_interface(std::uint8_t number) override { log_.calls.push_back("release " + std::to_string(number)); }
  UsbTransferResult bulk_transfer(std::uint8_t endpoint, std::span<const std::uint8_t> data, unsigned timeout_ms) override {
    EXPECT_EQ(timeout_ms, 10000u);
    log_.calls.push_back("transfer " + std::to_string(endpoint));
    // A failed transfer is not added to the list, so the count stays the same and a retry fails as
    // well.
    if (log_.transfers.size() == device_.failing_transfer) return {UsbTransferStatus::timed_out, 0};
    const std::size_t n = std::min(data.size(), device_.transfer_size);
    log_.transfers.push_back(data.size());
    log_.received.insert(log_.received.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    // A short transfer reports a timeout together with the bytes it took, so the sender has to
    // look at the count before treating a timeout as failure.
    return {n < data.size() ? UsbTransferStatus::timed_out : UsbTransferStatus::completed, n};
  }

 private:
  const FakeDevice& device_;
  UsbLog& log_;
};

class FakeList final : public UsbDeviceList {
 public:
  FakeList(const std::vector<FakeDevice>& devices, UsbLog& log) : devices_(devices), log_(log) { ++log_.open_lists; }
  ~FakeList() override {
    // Checked here because libusb-style handles depend on their listing; a sender that drops the
    // list first fails the test at this point.
    EXPECT_EQ(log_.open_handles, 0) << "a handle outlived its list";
    --log_.open_lists;
  }
  std::size_t size() const override { return devices_.size(); }
  std::optional<UsbDeviceDescriptor> device_descriptor(std::size_t i) override {
    const FakeDevice& d = devices_[i];
    if (!d.descriptor_readable) return std::nullopt;
    // Index 0 is USB's way of saying that a device has no such string.
    return UsbDeviceDescriptor{d.vid, d.pid, static_cast<std::uint8_t>(d.manufacturer ? 1 : 0),
                               static_cast<std::uint8_t>(d.product ? 2 : 0), static_cast<std::uint8_t>(d.serial ? 3 : 0)};
  }
  std::optional<UsbConfigDescriptor> active_config_descriptor(std::size_t i) override {
    if (!devices_[i].active_config_readable) return std::nullopt;
    return devices_[i].config;
  }
  std::optional<UsbConfigDescriptor> config_descriptor(std::size_t i, std::uint8_t index) override {
    // Configuration 0 is the one fallback expected when the active configuration cannot be read,
    // and it answers even when active_config_readable is false.
    EXPECT_EQ(index, 0);
    return devices_[i].config;
  }
  std::uint8_t bus_number(std::size_t i) override { return devices_[i].bus; }
  std::uint8_t device_address(std::size_t i) override { return devices_[i].address; }
  std::unique_ptr<UsbDeviceHandle> open(std::size_t i) override {
    // A device that refuses to open creates no handle, so neither the counter nor the call log
    // changes.
    if (!devices_[i].opens) return nullptr;
    return std::make_unique<FakeHandle>(devices_[i], log_);
  }

 private:
  const std::vector<FakeDevice>& devices_;
  UsbLog& log_;
};

class FakeUsb final : public UsbBackend {
 public:
  std::vector<FakeDevice> devices;
  // An empty entry lets that call succeed, and so does a call past the end of the vector.
  std::vector<std::optional<UsbListFailure>> failures;  // per call of list_devices
  // When set, what the second and later calls find (a device moved or left).
  std::optional<std::vector<FakeDevice>> later_devices;
  UsbLog log;

  std::expected<std::unique_ptr<UsbDeviceList>, UsbListFailure> list_devices() override {
    // The call is counted before the failure check, so a failed listing also moves on to the next
    // entry and to later_devices.
    const std::size_t call = calls_++;
    if (call < failures.size() && failures[call]) return std::unexpected(*failures[call]);
    // The conditional yields a reference to one of the two vectors, not a temporary copy, so the
    // reference kept by FakeList stays valid as long as this backend does.
    return std::make_unique<FakeList>(call > 0 && later_devices ? *later_devices : devices, log);
  }

 private:
  std::size_t calls_ = 0;
};

FakeDevice printer(std::uint16_t vid, std::uint16_t pid, std::uint8_t bus, std::uint8_t address) {
  FakeDevice d;
  d.vid = vid;
  d.pid = pid;
  d.bus = bus;
  d.address = address;
  return d;
}

// After a failed listing the expectation is recorded and an empty vector returned, so callers
// assert the size before indexing.
std::vector<UsbPrinter> listed(FakeUsb& usb) {
  auto printers = enumerate_usb_printers(usb);
  EXPECT_TRUE(printers.has_value());
  EXPECT_EQ(usb.log.open_lists, 0);
  return printers.value_or(std::vector<UsbPrinter>{});
}

TEST(UsbPrinters, ListsOnlyDevicesWithAPrinterBulkOutput) {
  FakeUsb usb;
  FakeDevice in_only = printer(1, 1, 1, 2);
  in_only.config = {{{UsbAltSetting{0, 0, 7, {{kBulkIn, kBulk}}}}}};
  FakeDevice interrupt_out = printer(1, 2, 1, 3);
  interrupt_out.config = {{{UsbAltSetting{0, 0, 7, {{kBulkOut, kInterrupt}}}}}};
  FakeDevice not_printer = printer(1, 3, 1, 4);
  not_printer.config = {{{UsbAltSetting{0, 0, 8, {{kBulkOut, kBulk}}}}}};
  FakeDevice unreadable = printer(1, 4, 1, 5);
  unreadable.descriptor_readable = false;
  FakeDevice second_alt = printer(0x0abc, 0x12, 3, 7);
  second_alt.active_config_readable = false;  // falls back to configuration 0
  // Interface 0 has a bulk output but the wrong class, and interface 1 offers just an input in
  // setting 0. The search has to reach setting 2 of interface 1 to find endpoint 0x02.
  second_alt.config = {{{UsbAltSetting{0, 0, 3, {{kBulkOut, kBulk}}}},
                        {UsbAltSetting{1, 0, 7, {{kBulkIn, kBulk}}}, UsbAltSetting{1, 2, 7, {{0x02, kBulk}}}}}};
  usb.devices = {in_only, interrupt_out, not_printer, unreadable, second_alt};

  auto printers = listed(usb);
  ASSERT_EQ(printers.size(), 1u);
  // The path joins bus 3 and address 7, and the ids are padded to four hex digits, so 0x12 becomes
  // 0012.
  EXPECT_EQ(printers[0].path, std::optional<std::string>("3-7"));
  EXPECT_EQ(printers[0].name, "USB printer 0abc:0012");
  EXPECT_EQ(printers[0].key, "usb:0abc:0012");

  UsbLog log;
  FakeList list(usb.devices, log);
  // Index 4 is second_alt in usb.devices; the search takes a position in the bus list, not in the
  // list of printers found.
  auto endpoint = find_printer_bulk_out_endpoint(list, 4);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->interface_number, 1);
  EXPECT_EQ(endpoint->alternate_setting, 2);
  EXPECT_EQ(endpoint->endpoint_address, 0x02);
}

TEST(UsbPrinters, NamesAndKeysFollowTheStrings) {
  FakeUsb usb;
  FakeDevice prefix = printer(0x04b8, 0x0202, 1, 1);
  // The product already begins with the maker once spaces are trimmed and case is ignored, so the
  // name does not repeat it. The reported manufacturer and model keep their spaces, while a serial
  // of blanks counts as none and stays out of the key.
  prefix.manufacturer = "Acme ";
  prefix.product = " ACME Receipt 80";
  prefix.serial = "  ";
  FakeDevice both = printer(1, 2, 1, 2);
  both.manufacturer = "Acme";
  both.product = "TM-80";
  both.serial = " S-1 ";
  FakeDevice maker_only = printer(1, 2, 1, 3);
  maker_only.manufacturer = "Acme";
  FakeDevice product_only = printer(1, 2, 1, 4);
  product_only.product = "Receipt 58";
  FakeDevice closed = printer(0xabcd, 0xef01, 2, 9);
  closed.manufacturer = "Acme";
  closed.serial = "X";
  // Strings are read through an open handle, so this device loses the manufacturer and serial set
  // above and is named by its ids.
  closed.opens = false;
  FakeDevice sigma = printer(1, 2, 1, 5);
  sigma.manufacturer = "ΣΟΦΙΑ";  // compared after Unicode lower-casing
  sigma.product = "σοφια 80";
  usb.devices = {prefix, both, maker_only, product_only, closed, sigma};

  auto printers = listed(usb);
  ASSERT_EQ(printers.size(), 6u);
  EXPECT_EQ(printers[0].name, "ACME Receipt 80");
  EXPECT_EQ(printers[0].manufacturer, std::optional<std::string>("Acme "));
  EXPECT_EQ(printers[0].model, std::optional<std::string>(" ACME Receipt 80"));
  EXPECT_FALSE(printers[0].serial.has_value());
  EXPECT_EQ(printers[0].key, "usb:04b8:0202");
  EXPECT_EQ(printers[1].name, "Acme TM-80");
  EXPECT_EQ(printers[1].serial, std::optional<std::string>(" S-1 "));
  EXPECT_EQ(printers[1].key, "usb:0001:0002: S-1 ");
  EXPECT_EQ(printers[2].name, "Acme printer");
  EXPECT_EQ(printers[3].name, "Receipt 58");
  EXPECT_EQ(printers[4].name, "USB printer abcd:ef01");
  EXPECT_FALSE(printers[4].manufacturer.has_value());
  EXPECT_FALSE(printers[4].serial.has_value());
  EXPECT_EQ(printers[5].name, "σοφια 80");

  // The ids are written in decimal, 0xabcd as 43981 and 0xef01 as 61185, and absent values appear
  // as null instead of being left out.
  EXPECT_EQ(to_json(printers[4]).dump(),
            R"({"key":"usb:abcd:ef01","name":"USB printer abcd:ef01","manufacturer":null,"model":null,)"
            R"("vid":43981,"pid":61185,"serial":null,"path":"2-9","command_set":null})");
}

TEST(UsbPrinters, ListingFailuresGiveSentences) {
  FakeUsb no_context;
  no_context.failures = {UsbListFailure::no_context};
  EXPECT_EQ(enumerate_usb_printers(no_context).error(), "USB is not available on this computer.");
  FakeUsb no_list;
  no_list.failures = {UsbListFailure::no_device_list};
  EXPECT_EQ(enumerate_usb_printers(no_list).error(), "Could not list the USB devices on this computer.");
}

TEST(UsbPrinters, MatchesTargetsInOrder) {
  UsbPrinter p{"usb:0001:0002:A", "P", std::nullopt, std::nullopt, 1, 2, "A", "1-4", std::nullopt};
  using T = PrinterTarget::Usb;
  EXPECT_TRUE(usb_printer_matches_target(p, T{1, 2, std::nullopt, std::nullopt}));
  EXPECT_FALSE(usb_printer_matches_target(p, T{9, 2, std::nullopt, std::nullopt}));
  EXPECT_FALSE(usb_printer_matches_target(p, T{1, 9, std::nullopt, std::nullopt}));
  EXPECT_FALSE(usb_printer_matches_target(p, T{1, 2, std::nullopt, "B"}));
  // The fields are vendor id, product id, path and serial. With a product id given, the differing
  // path 9-9 does not prevent a match; in the next two cases there are no ids and the path
  // decides.
  EXPECT_TRUE(usb_printer_matches_target(p, T{std::nullopt, 2, "9-9", "A"}));
  EXPECT_TRUE(usb_printer_matches_target(p, T{std::nullopt, std::nullopt, "1-4", std::nullopt}));
  EXPECT_FALSE(usb_printer_matches_target(p, T{std::nullopt, std::nullopt, "1-5", std::nullopt}));
  // Serials are compared when both sides have one, so a printer without a serial matches a target
  // that asks for B.
  p.serial.reset();
  EXPECT_TRUE(usb_printer_matches_target(p, T{1, 2, std::nullopt, "B"}));
}

class UsbSend : public testing::Test {
 protected:
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // Since 7 shares no factor with 256, the values run through all 256 before repeating, so bytes
    // sent out of step compare unequal.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    return out;
  }
  std::string send(const PrinterTarget::Usb& target, std::span<const std::uint8_t> data) {
    auto sent = send_to_usb_printer(usb, target, data);
    // Checked after failures too: whatever the outcome, a send has to leave no list or handle
    // open.
    EXPECT_EQ(usb.log.open_lists, 0);
    EXPECT_EQ(usb.log.open_handles, 0);
    return sent ? "ok" : sent.error();
  }
  FakeUsb usb;
};

TEST_F(UsbSend, SendsInChunksOf4096) {
  FakeDevice d = printer(1, 2, 1, 4);
  d.config = {{{UsbAltSetting{0, 0, 3, {{0x03, kBulk}}}}, {UsbAltSetting{1, 1, 7, {{0x05, kBulk}}}}}};
  usb.devices = {d};
  const auto data = bytes(4097);
  EXPECT_EQ(send({1, 2, std::nullopt, std::nullopt}, data), "ok");
  EXPECT_EQ(usb.log.transfers, (std::vector<std::size_t>{4096, 1}));
  EXPECT_EQ(usb.log.received, data);
  // The first close belongs to the listing, which opened the device to read its strings. The rest
  // is the send: the interface is claimed before its alternate setting is chosen, and released
  // before the handle closes.
  EXPECT_EQ(usb.log.calls, (std::vector<std::string>{"close", "detach", "claim 1", "alt 1 1", "transfer 5",
                                                      "transfer 5", "release 1", "close"}));
}

TEST_F(UsbSend, PartialTransfersCountAsProgress) {
  FakeDevice d = printer(1, 2, 1, 4);
  d.transfer_size = 1000;
  usb.devices = {d};
  const auto data = bytes(5000);
  EXPECT_EQ(send({1, 2, std::nullopt, std::nullopt}, data), "ok");
  // A short transfer is followed by the rest of the same chunk: 4096 - 1000 leaves 3096, and so on
  // down to 96. Then the second chunk starts with the remaining 5000 - 4096 = 904 bytes.
  EXPECT_EQ(usb.log.transfers, (std::vector<std::size_t>{4096, 3096, 2096, 1096, 96, 904}));
  EXPECT_EQ(usb.log.received, data);
}

TEST_F(UsbSend, SelectsByPathThenByIds) {
  FakeDevice first = printer(1, 2, 1, 4);
  first.product = "First";
  FakeDevice second = printer(1, 2, 1, 5);
  second.product = "Second";
  usb.devices = {first, second};
  const auto data = bytes(3);
  EXPECT_EQ(send({1, 2, "1-5", std::nullopt}, data), "ok");
  EXPECT_EQ(usb.log.calls.back(), "close");
  // A path of another port: the second pass takes the first with those ids.
  FakeUsb other;
  other.devices = usb.devices;
  // Refusing the claim makes the error sentence name the device, which shows which of the two was
  // chosen.
  other.devices[0].claims = false;
  EXPECT_EQ(send_to_usb_printer(other, {1, 2, "7-7", std::nullopt}, data).error(),
            "Could not open \"First\" \u2014 another program may be using it. Close it and try again.");
}

TEST_F(UsbSend, SerialsMustAgree) {
  FakeDevice a = printer(1, 2, 1, 4);
  a.serial = "AAA";
  a.product = "A";
  FakeDevice b = printer(1, 2, 1, 5);
  b.serial = "BBB";
  b.product = "B";
  // The same means of telling them apart: both have the target's ids, and the sentence has to name
  // B, not the first device.
  b.claims = false;
  usb.devices = {a, b};
  EXPECT_EQ(send({1, 2, std::nullopt, "BBB"}, bytes(1)),
            "Could not open \"B\" \u2014 another program may be using it. Close it and try again.");
}

TEST_F(UsbSend, NotConnectedSentences) {
  usb.devices = {printer(1, 2, 1, 4)};
  // The ids appear in the sentence when the target gives both of them; with one id or just a path,
  // the sentence leaves them out.
  EXPECT_EQ(send({0x0abc, 0x12, std::nullopt, std::nullopt}, bytes(1)),
            "The USB printer (0abc:0012) is not connected \u2014 check the cable and that the printer is turned on.");
  EXPECT_EQ(send({9, std::nullopt, std::nullopt, std::nullopt}, bytes(1)),
            "The USB printer is not connected \u2014 check the cable and that the printer is turned on.");
  EXPECT_EQ(send({std::nullopt, std::nullopt, "1-5", std::nullopt}, bytes(1)),
            "The USB printer is not connected \u2014 check the cable and that the printer is turned on.");
}

TEST_F(UsbSend, FailuresOfTheSecondLookGiveTheirSentences) {
  usb.devices = {printer(1, 2, 1, 4)};
  const PrinterTarget::Usb target{1, 2, std::nullopt, std::nullopt};
  // The empty first entry lets the listing succeed, so the failure strikes when the bus is read
  // again to open the chosen printer.
  usb.failures = {std::nullopt, UsbListFailure::no_context};
  EXPECT_EQ(send(target, bytes(1)), "USB is not available on this computer.");

  FakeUsb no_list;
  no_list.devices = usb.devices;
  // On the second look this failure becomes a sentence about opening the chosen printer, not the
  // one enumerate_usb_printers gives for it.
  no_list.failures = {std::nullopt, UsbListFailure::no_device_list};
  EXPECT_EQ(send_to_usb_printer(no_list, target, bytes(1)).error(),
            "Could not open \"USB printer 0001:0002\" \u2014 another program may be using it. Close it and try again.");

  FakeUsb failing;
  failing.devices = usb.devices;
  // Of 5000 bytes the first chunk of 4096 goes through, and the second transfer fails having taken
  // nothing.
  failing.devices[0].failing_transfer = 1;
  EXPECT_EQ(send_to_usb_printer(failing, target, bytes(5000)).error(),
            "\"USB printer 0001:0002\" stopped responding while printing \u2014 check it has paper and try again.");
  EXPECT_EQ(failing.log.calls.back(), "close");
  // The interface is released before the handle closes even when printing broke off.
  EXPECT_EQ(failing.log.calls[failing.log.calls.size() - 2], "release 0");
}

TEST_F(UsbSend, PrinterThatMovedSinceTheListingIsNotConnected) {
  FakeDevice d = printer(1, 2, 1, 4);
  d.product = "Kitchen";
  usb.devices = {d};
  // The ids still match, but the address went from 4 to 9. The second look holds to the place
  // found by the listing, so another device with the same ids does not receive the receipt.
  usb.later_devices = {printer(1, 2, 1, 9)};
  EXPECT_EQ(send({1, 2, std::nullopt, std::nullopt}, bytes(1)),
            "\"Kitchen\" is not connected \u2014 check the cable.");
  EXPECT_TRUE(usb.log.transfers.empty());
}

// Whatever this machine has attached: the real libusb path answers a list of
// well-formed printers, or a listing sentence where USB cannot be used.
TEST(UsbPrinters, TheComputersUsbAnswersWellFormedPrintersOrASentence) {
  auto printers = enumerate_usb_printers(system_usb_backend());
  if (!printers) {
    EXPECT_THAT(printers.error(), testing::AnyOf("USB is not available on this computer.",
                                                 "Could not list the USB devices on this computer."));
    return;
  }
  for (const UsbPrinter& p : *printers) {
    // A fatal assertion, because the path is dereferenced below.
    ASSERT_TRUE(p.vid && p.pid && p.path) << p.name;
    EXPECT_THAT(p.key, testing::MatchesRegex("usb:[0-9a-f]{4}:[0-9a-f]{4}(:.+)?")) << p.name;
    EXPECT_THAT(*p.path, testing::MatchesRegex("[0-9]+-[0-9]+")) << p.name;
    EXPECT_FALSE(p.name.empty());
  }
}

}  // namespace
}  // namespace printers
