#pragma once
// The file service's system calls on paths the scope check has resolved. A
// resolved path holds no symbolic link, so files are opened refusing any link
// on the way: a link put in place after the check fails the open instead of
// leading out of the scope.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace fw::file_ops {

using Path = std::filesystem::path;

// "<what> <path>: <system's text>" for the errno of the failed step.
std::string failure(std::string_view what, const Path& path, int errnum);

// Opens `path` (resolved, so without links), refusing every link on the way.
std::expected<support::UniqueFd, int> open_no_links(const Path& path, int flags, mode_t mode = 0);

// The most a whole-file read, or one line of the line reader, takes in. The
// page gets it in one reply text, as base64 (a third larger) or as a JSON
// text, which the web view hands over at about 20 ms per MiB while the page
// waits: 64 MiB is under two seconds of that, and the program then holds the
// bytes once and their reply text. Larger files are read in parts through a
// handle.
inline constexpr std::size_t kWholeReadLimit = 64 * 1024 * 1024;
// What an error past kWholeReadLimit ends with: "(more than 64 MiB)".
std::string past_whole_read_limit();

// Opens `path` (resolved, so without links) for a call that needs a regular
// file or a folder, without blocking: anything else (a FIFO, a device, a
// socket) is refused with "failed to open file <path>: not a regular file".
std::expected<support::UniqueFd, std::string> open_file(const Path& path, int flags, mode_t mode = 0);

// Reads up to `max` bytes at the descriptor's position; fewer only at the end.
// The buffer it gives is about the size of what it read, whatever `max` is.
std::expected<std::vector<std::uint8_t>, int> read_some(int fd, std::size_t max);
// Writes all of `bytes`.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
// The whole file of a descriptor just opened, read straight into the buffer
// it comes back in; EFBIG, having read at most one byte past it, when that
// is more than kWholeReadLimit.
std::expected<std::vector<std::uint8_t>, int> read_to_end(int fd);

// The status record the page gets, from stat(2).
support::Json stat_record(const struct stat& info);

struct WholeFileOptions {
  bool append = false;
  bool create = true;       // false: the file must exist
  bool create_new = false;  // true: the file must not exist
  std::optional<mode_t> mode;
};

// Writes a whole file. Unless appending, the bytes go to a temporary file in
// the same folder which then replaces the file, so a reader never sees half
// of it and a failure leaves the old content.
std::expected<void, std::string> write_whole_file(const Path& path, std::span<const std::uint8_t> bytes,
                                                  const WholeFileOptions& options);

// Copies a regular file through a temporary file beside the target.
std::expected<void, std::string> copy_file(const Path& from, const Path& to);

}  // namespace fw::file_ops
