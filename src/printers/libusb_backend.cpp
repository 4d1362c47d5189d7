/*
 * Implements the USB interfaces of the printer code on top of libusb. The backend creates a
 * context and a device list, the list answers questions about its devices by index and opens them,
 * and an opened handle claims interfaces and transfers data. Each object releases its libusb
 * resource in its destructor. A handle must be destroyed before the list it came from, because the
 * list ends the context that the handle still uses.
 */
#include <libusb.h>

#include "printers/usb_devices.hpp"

namespace printers {
namespace {

// Copies the nested arrays of interfaces, alternate settings and endpoints into vectors, so that
// the result stays valid after libusb's descriptor is freed.
UsbConfigDescriptor copy_config(const libusb_config_descriptor& config) {
  UsbConfigDescriptor out;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& interface = config.interface[i];
    std::vector<UsbAltSetting> settings;
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = interface.altsetting[a];
      UsbAltSetting setting{alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass, {}};
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        setting.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
      }
      settings.push_back(std::move(setting));
    }
    out.interfaces.push_back(std::move(settings));
  }
  return out;
}

// Takes over the descriptor: it is copied first and freed afterwards, and the caller must not use
// it again. An error result or a null descriptor gives nothing.
std::optional<UsbConfigDescriptor> take_config(int result, libusb_config_descriptor* config) {
  if (result != LIBUSB_SUCCESS || config == nullptr) return std::nullopt;
  UsbConfigDescriptor copy = copy_config(*config);
  libusb_free_config_descriptor(config);
  return copy;
}

// Owns an open device handle and closes it on destruction. Interfaces should be released before
// that.
class LibusbHandle final : public UsbDeviceHandle {
 public:
  explicit LibusbHandle(libusb_device_handle* handle) : handle_(handle) {}
  ~LibusbHandle() override { libusb_close(handle_); }

  std::optional<std::string> string_descriptor(std::uint8_t index) override {
    unsigned char buffer[255];
    // The returned length sets the size of the string, so no terminator is relied on. Characters
    // outside ASCII arrive as "?", and a length of zero gives empty text, not nothing.
    const int n = libusb_get_string_descriptor_ascii(handle_, index, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  // Has to be called before claiming: libusb then detaches a kernel driver when the interface is
  // claimed and attaches it again on release. The result is dropped, so a platform without this
  // support goes on to the claim regardless.
  void set_auto_detach_kernel_driver() override { libusb_set_auto_detach_kernel_driver(handle_, 1); }
  bool claim_interface(std::uint8_t interface_number) override {
    return libusb_claim_interface(handle_, interface_number) == LIBUSB_SUCCESS;
  }
  // The interface must be claimed first. A failure is not reported to the caller.
  void set_alt_setting(std::uint8_t interface_number, std::uint8_t alternate_setting) override {
    libusb_set_interface_alt_setting(handle_, interface_number, alternate_setting);
  }
  void release_interface(std::uint8_t interface_number) override { libusb_release_interface(handle_, interface_number); }
  // The byte count is passed on with every status, since a transfer that times out may have moved
  // part of its data: 4096 of 16384 bytes gives timed_out with 4096, and the caller can tell what
  // remains. A time-out of 0 means no limit to libusb.
  UsbTransferResult bulk_transfer(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                  unsigned timeout_ms) override {
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; an output transfer only reads it.
    const int result = libusb_bulk_transfer(handle_, endpoint, const_cast<unsigned char*>(data.data()),
                                            static_cast<int>(data.size()), &transferred, timeout_ms);
    // Stays in place for every error not named below, such as a stalled endpoint or an unplugged
    // device.
    UsbTransferStatus status = UsbTransferStatus::failed;
    if (result == LIBUSB_SUCCESS) status = UsbTransferStatus::completed;
    else if (result == LIBUSB_ERROR_TIMEOUT) status = UsbTransferStatus::timed_out;
    else if (result == LIBUSB_ERROR_INTERRUPTED) status = UsbTransferStatus::interrupted;
    return {status, static_cast<std::size_t>(transferred > 0 ? transferred : 0)};
  }

 private:
  libusb_device_handle* handle_;
};

// Owns both the context and the device array. Indexes are not checked, so they must be below
// size().
class LibusbDeviceList final : public UsbDeviceList {
 public:
  LibusbDeviceList(libusb_context* context, libusb_device** devices, std::size_t count)
      : context_(context), devices_(devices), count_(count) {}
  ~LibusbDeviceList() override {
    // The list goes before the context it belongs to. The 1 also drops the list's reference to
    // each device; an open handle holds a reference of its own.
    libusb_free_device_list(devices_, 1);
    libusb_exit(context_);
  }

  std::size_t size() const override { return count_; }
  std::optional<UsbDeviceDescriptor> device_descriptor(std::size_t device) override {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(devices_[device], &d) != LIBUSB_SUCCESS) return std::nullopt;
    // The last three values are indexes of string descriptors, not text; reading the text takes an
    // opened handle.
    return UsbDeviceDescriptor{d.idVendor, d.idProduct, d.iManufacturer, d.iProduct, d.iSerialNumber};
  }
  std::optional<UsbConfigDescriptor> active_config_descriptor(std::size_t device) override {
    libusb_config_descriptor* config = nullptr;
    return take_config(libusb_get_active_config_descriptor(devices_[device], &config), config);
  }
  std::optional<UsbConfigDescriptor> config_descriptor(std::size_t device, std::uint8_t index) override {
    libusb_config_descriptor* config = nullptr;
    return take_config(libusb_get_config_descriptor(devices_[device], index, &config), config);
  }
  std::uint8_t bus_number(std::size_t device) override { return libusb_get_bus_number(devices_[device]); }
  std::uint8_t device_address(std::size_t device) override { return libusb_get_device_address(devices_[device]); }
  // Null when the device cannot be opened, for example for lack of permission.
  std::unique_ptr<UsbDeviceHandle> open(std::size_t device) override {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(devices_[device], &handle) != LIBUSB_SUCCESS || handle == nullptr) return nullptr;
    return std::make_unique<LibusbHandle>(handle);
  }

 private:
  libusb_context* context_;
  libusb_device** devices_;
  std::size_t count_;
};

class LibusbBackend final : public UsbBackend {
 public:
  // Each call sets up its own context, so lists are independent of each other. No attached device
  // is a valid list of size 0, not a failure.
  std::expected<std::unique_ptr<UsbDeviceList>, UsbListFailure> list_devices() override {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) return std::unexpected(UsbListFailure::no_context);
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) {
      // No list object exists yet to end the context, so it is done here.
      libusb_exit(context);
      return std::unexpected(UsbListFailure::no_device_list);
    }
    return std::make_unique<LibusbDeviceList>(context, devices, static_cast<std::size_t>(count));
  }
};

}  // namespace

UsbBackend& system_usb_backend() {
  // Created on the first call and shared by all callers; it has no data members.
  static LibusbBackend backend;
  return backend;
}

}  // namespace printers
