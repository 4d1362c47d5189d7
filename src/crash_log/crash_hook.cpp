#include "crash_log/crash_hook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "crash_log/crash_folder.hpp"
#include "crash_log/crash_record.hpp"
#include "crash_log/crash_values.hpp"
#include "crash_log/stack_trace.hpp"
#include "framework/core/thread.hpp"
#include "support/files.hpp"

namespace crash_log {
namespace {

// The file name of the running executable; "" when it cannot be had.
std::string executable_name() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.filename().native();
}

std::string position_text(const fw::SourcePosition& position) {
  return position.file + ":" + std::to_string(position.line) + ":" + std::to_string(position.column);
}

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the file under its final name (no temporary, no rename), syncs it
// and the folder, then cuts the folder. Every failure is ignored: there is no
// one to report it to while the process is ending.
void store_record(const std::filesystem::path& folder, const std::string& name, std::string_view text) {
  std::error_code error;
  const bool created = std::filesystem::create_directories(folder, error);
  if (error) return;
  // A new crash folder must itself survive a power cut to keep the file.
  if (created && folder.has_parent_path()) support::sync_folder(folder.parent_path());

  const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    write_all(fd, text);
    support::full_sync(fd);
    ::close(fd);
    support::sync_folder(folder);
  }
  cut_to_greatest(folder, kKeptCrashEntries);
}

}  // namespace

void write_crash_log(const fw::FaultReport& report) {
  const std::filesystem::path* folder = crash_log_dir.get();
  if (folder == nullptr) return;

  const std::string frames = capture_stack_text();
  CrashRecordFields fields;
  fields.message = report.message.value_or("panic");
  fields.thread = fw::fault_thread_name();
  fields.stack = "at " + position_text(report.position) + "\n" + frames;
  fields.time = CrashTime::now();
  fields.process = executable_name();
  if (const std::string* version = app_version.get()) fields.app_version = *version;

  store_record(*folder, crash_file_name(fields.time), support::dump_compact(make_crash_record(fields)));
}

void install_crash_hook() {
  prepare_stack_capture();
  fw::FaultHandler kept = fw::take_fault_handler();
  fw::set_fault_handler([kept = std::move(kept)](const fw::FaultReport& report) {
    // The hook never fails outward: whatever goes wrong while writing (even
    // running out of memory), the kept handler still reports the fault.
    try {
      write_crash_log(report);
    } catch (...) {
    }
    kept(report);
  });
}

}  // namespace crash_log
