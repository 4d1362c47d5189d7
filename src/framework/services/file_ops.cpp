#include "framework/services/file_ops.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>

#include "support/files.hpp"

namespace fw::file_ops {
namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;
// What one read(2) of read_some takes in at most.
constexpr std::size_t kReadChunk = 64 * 1024;

std::optional<std::int64_t> milliseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// The bytes from the descriptor's position to the end of its regular file;
// 0 for anything else, whose size says nothing of what a read gives.
std::size_t bytes_left(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || info.st_size <= at) return 0;
  return static_cast<std::size_t>(info.st_size - at);
}

// One read(2) into `into`, again when a signal cut it short.
std::expected<std::size_t, int> read_once(int fd, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// A name for a temporary file beside `name` that no other writer picks.
std::string temporary_name(const std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Fills a temporary file in `path`'s folder with `fill` and renames it over
// `path` (or to `path` only when nothing is there, with `no_replace`).
std::expected<void, std::string> replace_file(const Path& path, mode_t new_mode, std::optional<mode_t> mode,
                                              bool no_replace,
                                              const std::function<std::expected<void, int>(int)>& fill) {
  const Path folder = path.parent_path();
  const std::string name = path.filename().string();
  auto dir = open_no_links(folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(failure("failed to open folder", folder, dir.error()));
  struct stat existing {};
  const bool exists = ::fstatat(dir->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && no_replace) return std::unexpected(failure("failed to create file", path, EEXIST));
  if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(failure("failed to write file", path, EISDIR));

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_name(name);
    fd = ::openat(dir->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, new_mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) return std::unexpected(failure("failed to create a temporary file for", path, errno));
  support::UniqueFd file(fd);
  auto fail = [&](int errnum) -> std::unexpected<std::string> {
    ::unlinkat(dir->get(), temporary.c_str(), 0);
    return std::unexpected(failure("failed to write file", path, errnum));
  };
  if (auto filled = fill(file.get()); !filled) return fail(filled.error());
  if (mode) {
    if (::fchmod(file.get(), *mode) != 0) return fail(errno);
  } else if (exists) {
    if (::fchmod(file.get(), existing.st_mode & 07777) != 0) return fail(errno);
  }
  if (!support::full_sync(file.get())) return fail(errno);
  file.reset();
  if (::renameat2(dir->get(), temporary.c_str(), dir->get(), name.c_str(), no_replace ? RENAME_NOREPLACE : 0) != 0) {
    return fail(errno);
  }
  support::full_sync(dir->get());
  return {};
}

}  // namespace

std::string failure(std::string_view what, const Path& path, int errnum) {
  return std::string(what) + " " + path.string() + ": " + support::c_locale_error_text(errnum);
}

std::expected<support::UniqueFd, int> open_no_links(const Path& path, int flags, mode_t mode) {
  open_how how{};
  // openat2 refuses flags that mean nothing to an O_PATH descriptor.
  if ((flags & O_PATH) == 0) flags |= O_NOCTTY;
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return support::UniqueFd(static_cast<int>(fd));
    if (errno == EINTR) continue;
    if (errno != ENOSYS) return std::unexpected(errno);
    // A kernel without openat2: at least the last name must not be a link.
    const int plain = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (plain >= 0) return support::UniqueFd(plain);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::string past_whole_read_limit() { return "(more than " + std::to_string(kWholeReadLimit >> 20) + " MiB)"; }

std::expected<support::UniqueFd, std::string> open_file(const Path& path, int flags, mode_t mode) {
  constexpr std::string_view kWhat = "failed to open file";
  auto not_regular = [&] { return std::unexpected(std::string(kWhat) + " " + path.string() + ": not a regular file"); };
  // Without O_NONBLOCK the open of a FIFO waits for its other end, for good.
  auto fd = open_no_links(path, flags | O_NONBLOCK, mode);
  // A FIFO without a reader, a socket and a device without its driver refuse
  // the open itself so; a regular file or a folder never does.
  if (!fd && fd.error() == ENXIO) return not_regular();
  if (!fd) return std::unexpected(failure(kWhat, path, fd.error()));
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(failure(kWhat, path, errno));
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return not_regular();
  return std::move(*fd);
}

std::expected<std::vector<std::uint8_t>, int> read_some(int fd, std::size_t max) {
  // The bytes come through a chunk on the stack, so that the buffer holds
  // only what came: a read asking for far more than the file holds neither
  // zero-fills nor keeps room for the rest. A regular file's size sets the
  // buffer at once; a file that grows, or a source without a size, grows it
  // by what comes, up to `max`.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min(max, bytes_left(fd)));
  std::array<std::uint8_t, kReadChunk> chunk;
  while (bytes.size() < max) {
    auto got = read_once(fd, std::span(chunk).first(std::min(chunk.size(), max - bytes.size())));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (bytes.capacity() - bytes.size() < *got) {
      bytes.reserve(std::min(max, std::max(2 * bytes.capacity(), bytes.size() + *got)));
    }
    bytes.insert(bytes.end(), chunk.data(), chunk.data() + *got);
  }
  return bytes;
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, int> read_to_end(int fd) {
  // One byte beyond the size the file reports, so that its end is seen
  // without growing the buffer; the file may change meanwhile, and a device
  // or a FIFO reports no size, hence the checks while reading.
  std::size_t expected = kCopyChunk - 1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) > kWholeReadLimit) return std::unexpected(EFBIG);
    expected = static_cast<std::size_t>(info.st_size);
  }
  std::vector<std::uint8_t> bytes(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled > kWholeReadLimit) return std::unexpected(EFBIG);
      bytes.resize(std::min(std::max(2 * filled, kCopyChunk), kWholeReadLimit + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kWholeReadLimit) return std::unexpected(EFBIG);
  bytes.resize(filled);
  return bytes;
}

support::Json stat_record(const struct stat& info) {
  auto time = [](const struct timespec& t) { return support::Json(*milliseconds(t)); };
  return support::Json{
      {"isFile", S_ISREG(info.st_mode)},
      {"isDirectory", S_ISDIR(info.st_mode)},
      {"isSymlink", S_ISLNK(info.st_mode)},
      {"size", static_cast<std::uint64_t>(info.st_size)},
      {"mtime", time(info.st_mtim)},
      {"atime", time(info.st_atim)},
      {"ctime", time(info.st_ctim)},
      // Linux's stat(2) does not report when a file was made.
      {"birthtime", nullptr},
      {"readonly", (info.st_mode & 0222) == 0},
      {"mode", static_cast<std::uint32_t>(info.st_mode)},
      {"dev", static_cast<std::uint64_t>(info.st_dev)},
      {"ino", static_cast<std::uint64_t>(info.st_ino)},
      {"nlink", static_cast<std::uint64_t>(info.st_nlink)},
      {"uid", static_cast<std::uint32_t>(info.st_uid)},
      {"gid", static_cast<std::uint32_t>(info.st_gid)},
      {"rdev", static_cast<std::uint64_t>(info.st_rdev)},
      {"blksize", static_cast<std::uint64_t>(info.st_blksize)},
      {"blocks", static_cast<std::uint64_t>(info.st_blocks)},
  };
}

std::expected<void, std::string> write_whole_file(const Path& path, std::span<const std::uint8_t> bytes,
                                                  const WholeFileOptions& options) {
  const mode_t new_mode = options.mode.value_or(0666);
  if (!options.create) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(failure("failed to write file", path, errno));
  }
  if (options.append) {
    int flags = O_WRONLY | O_APPEND;
    if (options.create) flags |= O_CREAT;
    if (options.create_new) flags |= O_CREAT | O_EXCL;
    auto file = open_file(path, flags, new_mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = write_all(file->get(), bytes); !written) {
      return std::unexpected(failure("failed to write file", path, written.error()));
    }
    if (!support::full_sync(file->get())) return std::unexpected(failure("failed to write file", path, errno));
    return {};
  }
  return replace_file(path, new_mode, options.mode, options.create_new,
                      [bytes](int fd) { return write_all(fd, bytes); });
}

std::expected<void, std::string> copy_file(const Path& from, const Path& to) {
  auto source = open_no_links(from, O_RDONLY | O_NONBLOCK);
  if (!source) return std::unexpected(failure("failed to open file", from, source.error()));
  struct stat info {};
  if (::fstat(source->get(), &info) != 0) return std::unexpected(failure("failed to read file", from, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(failure("failed to copy", from, EINVAL));
  const int fd = source->get();
  return replace_file(to, info.st_mode & 07777, info.st_mode & 07777, false, [fd](int out) -> std::expected<void, int> {
    // One buffer for the whole copy, read into as it is.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
    for (;;) {
      auto got = read_once(fd, std::span(buffer.get(), kCopyChunk));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
      if (auto written = write_all(out, std::span(buffer.get(), *got)); !written) return written;
    }
  });
}

}  // namespace fw::file_ops
