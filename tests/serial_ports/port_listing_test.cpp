/*
 * Builds a sysfs-like tree in a temporary folder, lets list_serial_ports read it through a
 * SystemRoots value, and compares the outcome as compact JSON text. Every fixture test starts with
 * its own tree, and a device's folder is made before the tty that hangs below it. The last two
 * tests need no tree: they hand ready-made records to the name filter and to the JSON writer.
 */
#include "serial_ports/port_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial_ports/port_commands.hpp"
#include "temp_folder.hpp"

namespace serial_ports {
namespace {

namespace fs = std::filesystem;

// Fields other than name and kind keep their defaults, which the JSON writer shows as null.
SerialPortInfo port_record(std::string name, SerialPortKind kind) {
  SerialPortInfo record;
  record.name = std::move(name);
  record.kind = kind;
  return record;
}

// A small copy of the kernel's device tree: /sys/class/tty entries that link
// to device folders, as the kernel lays them out.
class FakeSysfs : public ::testing::Test {
 protected:
  // The class folder exists before any tty is added, so an empty listing can be told apart from a
  // folder that cannot be read.
  void SetUp() override { fs::create_directories(root_ / "class" / "tty"); }

  static void write(const fs::path& file, const std::string& text) {
    // An ofstream does not create missing folders; without this step the write would fail
    // silently.
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the listing reads it.
    std::ofstream(file) << text;
  }

  // A USB device folder with the given attributes (an empty value: no file).
  fs::path usb_device(const std::string& at, const std::string& vid, const std::string& pid,
                      const std::string& manufacturer, const std::string& product, const std::string& serial) {
    const fs::path device = root_ / "devices/pci0000:00/0000:00:14.0/usb1" / at;
    fs::create_directories(device);
    for (const auto& [name, value] : {std::pair{"idVendor", vid}, {"idProduct", pid}, {"manufacturer", manufacturer},
                                      {"product", product}, {"serial", serial}}) {
      // The added newline must not reach the result: "FTDI\n" in the file is expected as "FTDI" in
      // the JSON.
      if (!value.empty()) write(device / name, value + "\n");
    }
    return device;
  }

  // The class entry of tty `name`, whose port hangs below `device` (none: a
  // terminal without hardware).
  fs::path tty(const std::string& name, const std::optional<fs::path>& device) {
    // For ttyACM0 below 1-2:1.0 this gives .../1-2/1-2:1.0/tty/ttyACM0.
    const fs::path folder = (device ? *device : root_ / "devices/virtual/tty") / "tty" / name;
    fs::create_directories(folder);
    write(folder / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + name + "\n");
    // This link is the tree's sign of hardware. Terminals made without it are expected to be left
    // out, except for rfcomm0.
    if (device) fs::create_directory_symlink(*device, folder / "device");
    fs::create_directory_symlink(folder, root_ / "class" / "tty" / name);
    return folder;
  }

  // Only the sysfs side is faked; "/dev" is the prefix that the expected names carry.
  SystemRoots roots() const { return {root_, "/dev"}; }

  testing_support::TempFolder folder_{"orlenta-sysfs"};
  // Initialised from folder_, so it has to stay declared after it.
  const fs::path root_ = folder_.path();
};

TEST_F(FakeSysfs, ListsUsbUartAndBluetoothPortsWithTheSevenKeysInOrder) {
  const fs::path ftdi = usb_device("1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI");
  // This port lies one folder deeper than the other USB ports, so the search for the ids has to
  // climb past both the port and the interface folder.
  const fs::path ftdi_port = ftdi / "1-1:1.0" / "ttyUSB0";
  fs::create_directories(ftdi_port);
  tty("ttyUSB0", ftdi_port);
  // A CDC adapter without a serial number, its interface directly under the device.
  const fs::path cdc = usb_device("1-2", "1a86", "7523", "QinHeng", "USB Serial", "");
  fs::create_directories(cdc / "1-2:1.0");
  tty("ttyACM0", cdc / "1-2:1.0");
  // An adapter whose product id cannot be read.
  const fs::path odd = usb_device("1-3", "067b", "", "", "", "");
  // No idProduct file exists here. The port is still expected as USB, with vid 0x067b = 1659 and
  // pid 0 instead of null.
  fs::create_directories(odd / "1-3:1.0");
  tty("ttyUSB1", odd / "1-3:1.0");
  // A UART on the main board, and a serial-core slot without a UART.
  const fs::path pnp = root_ / "devices/pnp0/00:05";
  fs::create_directories(pnp);
  // Type 4 is listed, while type 0 on ttyS1 below drops that port from the result.
  write(tty("ttyS0", pnp) / "type", "4\n");
  const fs::path platform = root_ / "devices/platform/serial8250";
  fs::create_directories(platform);
  write(tty("ttyS1", platform) / "type", "0\n");
  // A Bluetooth serial link and terminals without hardware.
  tty("rfcomm0", std::nullopt);
  tty("tty0", std::nullopt);
  tty("ptmx", std::nullopt);
  tty("console", std::nullopt);

  auto ports = list_serial_ports(roots());
  ASSERT_TRUE(ports) << ports.error().message;
  // The order is by name, not by creation: ttyACM0, ttyS0, ttyUSB0. The ids are read as
  // hexadecimal and written as decimal, so "1a86" becomes 6790 and "6001" becomes 24577.
  EXPECT_EQ(serial_port_list_json(*ports),
            R"([{"name":"/dev/rfcomm0","kind":"bluetooth","manufacturer":null,"product":null,"serial_number":null,"vid":null,"pid":null},)"
            R"({"name":"/dev/ttyACM0","kind":"usb","manufacturer":"QinHeng","product":"USB Serial","serial_number":null,"vid":6790,"pid":29987},)"
            R"({"name":"/dev/ttyS0","kind":"pci","manufacturer":null,"product":null,"serial_number":null,"vid":null,"pid":null},)"
            R"({"name":"/dev/ttyUSB0","kind":"usb","manufacturer":"FTDI","product":"FT232R USB UART","serial_number":"A50285BI","vid":1027,"pid":24577},)"
            R"({"name":"/dev/ttyUSB1","kind":"usb","manufacturer":null,"product":null,"serial_number":null,"vid":1659,"pid":0}])");
}

TEST_F(FakeSysfs, AnEmptyClassListsNothing) {
  auto ports = list_serial_ports(roots());
  ASSERT_TRUE(ports);
  EXPECT_EQ(serial_port_list_json(*ports), "[]");
}

TEST_F(FakeSysfs, AnUnreadableClassIsThePortError) {
  // The folder is never created, so the system's own error text is what the caller gets.
  auto ports = list_serial_ports({root_ / "missing", "/dev"});
  ASSERT_FALSE(ports);
  EXPECT_EQ(ports.error(), (SerialCommandError{SerialCommandError::Kind::Port, "No such file or directory"}));
}

// The dial-in prefix needs its dot, so /dev/ttyUSB0 stays. System ports are matched by their whole
// name: one extra digit or a trailing space is enough to keep a port.
TEST(KeepListedSerialPort, DropsDialInTwinsAndSystemPorts) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"/dev/cu.usbserial-1", true},
      {"/dev/tty.usbserial-1", false},
      {"/dev/tty.", false},
      {"/dev/ttyUSB0", true},
      {"/dev/cu.Bluetooth-Incoming-Port", false},
      {"/dev/cu.debug-console", false},
      {"/dev/cu.wlan-debug", false},
      {"/dev/cu.wlan-debug2", true},
      {"/dev/cu.Bluetooth-Incoming-Port ", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_listed_serial_port(port_record(c.name, SerialPortKind::Pci)), c.kept) << c.name;
  }
}

TEST(SerialPortListJson, WritesEveryKindAndReplacesInvalidText) {
  const SerialPortInfo records[] = {
      port_record("/dev/x", SerialPortKind::Unknown),
      {"/dev/y", SerialPortKind::Usb, "Caf\xC3\xA9", std::string("bad\xFF"), "1", 65535, 0},
  };
  // A valid two-byte character passes unchanged, while the lone 0xFF turns into U+FFFD, written as
  // EF BF BD. The middle piece is an ordinary literal because raw literals do not process \x
  // escapes.
  EXPECT_EQ(serial_port_list_json(records),
            R"([{"name":"/dev/x","kind":"unknown","manufacturer":null,"product":null,"serial_number":null,"vid":null,"pid":null},)"
            "{\"name\":\"/dev/y\",\"kind\":\"usb\",\"manufacturer\":\"Caf\xC3\xA9\",\"product\":\"bad\xEF\xBF\xBD\","
            R"("serial_number":"1","vid":65535,"pid":0}])");
}

}  // namespace
}  // namespace serial_ports
