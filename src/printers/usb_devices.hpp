#pragma once
// The few USB operations that printing needs, behind an interface: libusb
// provides the real one, tests provide a list of fake devices.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace printers {

struct UsbDeviceDescriptor {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  // String descriptor indexes; 0 means the device has none.
  std::uint8_t manufacturer_index = 0;
  std::uint8_t product_index = 0;
  std::uint8_t serial_number_index = 0;
};

struct UsbEndpointDescriptor {
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
};

struct UsbAltSetting {
  std::uint8_t interface_number = 0;
  std::uint8_t alternate_setting = 0;
  std::uint8_t interface_class = 0;
  std::vector<UsbEndpointDescriptor> endpoints;
};

// Interfaces in order, each with its alternate settings in order.
struct UsbConfigDescriptor {
  std::vector<std::vector<UsbAltSetting>> interfaces;
};

enum class UsbTransferStatus { completed, timed_out, interrupted, failed };

struct UsbTransferResult {
  UsbTransferStatus status = UsbTransferStatus::failed;
  std::size_t transferred = 0;
};

// An open device; destroying it closes the device.
class UsbDeviceHandle {
 public:
  virtual ~UsbDeviceHandle() = default;
  // The string descriptor as ASCII (at most 255 bytes); absent when the read fails.
  virtual std::optional<std::string> string_descriptor(std::uint8_t index) = 0;
  virtual void set_auto_detach_kernel_driver() = 0;
  virtual bool claim_interface(std::uint8_t interface_number) = 0;
  virtual void set_alt_setting(std::uint8_t interface_number, std::uint8_t alternate_setting) = 0;
  virtual void release_interface(std::uint8_t interface_number) = 0;
  virtual UsbTransferResult bulk_transfer(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                          unsigned timeout_ms) = 0;
};

// The devices attached at one moment, in the platform's order. Destroying
// it frees the list and ends its session; every handle must go first.
class UsbDeviceList {
 public:
  virtual ~UsbDeviceList() = default;
  virtual std::size_t size() const = 0;
  virtual std::optional<UsbDeviceDescriptor> device_descriptor(std::size_t device) = 0;
  virtual std::optional<UsbConfigDescriptor> active_config_descriptor(std::size_t device) = 0;
  virtual std::optional<UsbConfigDescriptor> config_descriptor(std::size_t device, std::uint8_t index) = 0;
  virtual std::uint8_t bus_number(std::size_t device) = 0;
  virtual std::uint8_t device_address(std::size_t device) = 0;
  // Nothing when the device does not open.
  virtual std::unique_ptr<UsbDeviceHandle> open(std::size_t device) = 0;
};

enum class UsbListFailure {
  // No USB session could be started.
  no_context,
  // The session started but gave no device list.
  no_device_list,
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // A new session and its device list.
  virtual std::expected<std::unique_ptr<UsbDeviceList>, UsbListFailure> list_devices() = 0;
};

// The computer's USB through libusb.
UsbBackend& system_usb_backend();

}  // namespace printers
