#pragma once
// A connected socket read and written with time limits, for Beast's
// synchronous reads and writes on the hub's request threads: each read
// waits at most the idle time for data, all writes together end at one
// deadline. Internal to the hub's HTTP server.

#include <sys/uio.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

namespace lan_hub {

class TimedSocket {
 public:
  // `fd` stays owned by the caller; it is switched to non-blocking mode.
  explicit TimedSocket(int fd) noexcept;

  void set_read_idle(std::chrono::milliseconds idle) noexcept { read_idle_ = idle; }
  // A deadline in the past writes only what the socket takes at once.
  void set_write_deadline(std::chrono::steady_clock::time_point deadline) noexcept { write_deadline_ = deadline; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return read_into(buffer.data(), buffer.size(), ec);
    }
    ec = {};
    return 0;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    std::array<iovec, 16> pieces{};
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < pieces.size(); ++it) {
      const boost::asio::const_buffer buffer(*it);
      if (buffer.size() == 0) continue;
      pieces[count++] = iovec{const_cast<void*>(buffer.data()), buffer.size()};
    }
    return write_from(pieces.data(), count, ec);
  }

  // Declared for Beast's stream requirements only: every read and write of
  // the hub passes an error code, so these are never called.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers);
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers);

 private:
  std::size_t read_into(void* data, std::size_t size, boost::system::error_code& ec);
  std::size_t write_from(const iovec* pieces, std::size_t count, boost::system::error_code& ec);

  int fd_;
  std::chrono::milliseconds read_idle_{0};
  std::chrono::steady_clock::time_point write_deadline_{};
};

}  // namespace lan_hub
