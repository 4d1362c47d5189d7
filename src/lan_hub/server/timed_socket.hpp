#pragma once
// A connected socket written with a time limit, for Beast's synchronous
// writes on the hub's request threads: all writes together end at one
// deadline, or at once when the server's halt event is readable. Internal
// to the hub's HTTP server.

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
  // `halt_fd`, when not -1, ends every wait once it is readable.
  TimedSocket(int fd, int halt_fd) noexcept;

  // A deadline in the past writes only what the socket takes at once.
  void set_write_deadline(std::chrono::steady_clock::time_point deadline) noexcept { write_deadline_ = deadline; }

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

  // Declared for Beast's stream requirements only: every write of the hub
  // passes an error code, so this is never called.
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers);

 private:
  std::size_t write_from(const iovec* pieces, std::size_t count, boost::system::error_code& ec);

  int fd_;
  int halt_fd_;
  std::chrono::steady_clock::time_point write_deadline_{};
};

}  // namespace lan_hub
