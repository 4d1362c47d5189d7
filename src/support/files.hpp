#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// fsync, retried when interrupted. True on success; errno is kept on failure.
bool full_sync(int fd) noexcept;

// Syncs a folder so that a create or rename inside it survives a power cut.
// errno is kept on failure.
bool sync_folder(const std::filesystem::path& folder) noexcept;

// Replaces `path` with `bytes` so that after a crash the file holds either the
// old or the new content: writes "<path>.tmp", syncs it, renames it over
// `path` and syncs the folder. The error is the system's text for the step
// that failed.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The system's English text for an errno value, whatever the process locale.
std::string c_locale_error_text(int errnum);

// Reads a whole regular file; more than `max_bytes` bytes is the error
// "file too large".
std::expected<std::string, std::string> read_file_limited(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace support
