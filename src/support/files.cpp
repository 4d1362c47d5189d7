#include "support/files.hpp"

#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace support {
namespace {

std::unexpected<std::string> last_error() { return std::unexpected(c_locale_error_text(errno)); }

// Closes without letting close() overwrite the errno of an earlier failure.
void close_keeping_errno(int fd) noexcept {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

bool full_sync(int fd) noexcept {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool sync_folder(const std::filesystem::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = full_sync(fd);
  close_keeping_errno(fd);
  return synced;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";

  const int fd = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();

  auto fail = [&]() -> std::unexpected<std::string> {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(c_locale_error_text(saved));
  };

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      close_keeping_errno(fd);
      return fail();
    }
    written += static_cast<std::size_t>(n);
  }
  if (!full_sync(fd)) {
    close_keeping_errno(fd);
    return fail();
  }
  // On Linux the descriptor is released even when close() reports EINTR, and
  // the data is already synced, so only other errors count.
  if (::close(fd) != 0 && errno != EINTR) return fail();

  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail();

  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  if (!sync_folder(folder)) return last_error();
  return {};
}

std::string c_locale_error_text(int errnum) {
  // One "C" locale object for the whole process; never freed because other
  // threads may be using it up to the end.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale == static_cast<locale_t>(0)) return "Unknown error " + std::to_string(errnum);
  return ::strerror_l(errnum, c_locale);
}

std::expected<std::string, std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK so that a FIFO at this path cannot block the open; it is
  // refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return last_error();

  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    close_keeping_errno(fd);
    return last_error();
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  const auto reported = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (reported > max_bytes) {
    ::close(fd);
    return std::unexpected(std::string("file too large"));
  }

  // One byte beyond the reported size, so a file of the expected size is
  // read in one go and its end is seen without growing the buffer. The file
  // may still grow while being read, hence the checks in the loop.
  const std::size_t read_limit = saturating_add(max_bytes, 1);
  std::string out(saturating_add(static_cast<std::size_t>(reported), 1), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      out.resize(std::min(saturating_add(used, std::max<std::size_t>(used, 4096)), read_limit));
    }
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      close_keeping_errno(fd);
      return last_error();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) {
      ::close(fd);
      return std::unexpected(std::string("file too large"));
    }
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace support
