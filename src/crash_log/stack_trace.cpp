#include "crash_log/stack_trace.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace crash_log {
namespace {

// Deeper frames would not fit the record's 64 KiB stack text anyway.
constexpr std::size_t kMaxFrames = 1024;

void ignore_error(void*, const char*, int) {}

backtrace_state* symbolizer() {
  // Created once and never freed: it is used up to the process's last moment.
  static backtrace_state* const state = backtrace_create_state(nullptr, /*threaded=*/1, &ignore_error, nullptr);
  return state;
}

struct Addresses {
  std::array<std::uintptr_t, kMaxFrames> pcs{};
  std::size_t count = 0;
};

int collect_address(void* data, std::uintptr_t pc) {
  auto& addresses = *static_cast<Addresses*>(data);
  if (addresses.count == addresses.pcs.size()) return 1;
  addresses.pcs[addresses.count++] = pc;
  return 0;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

struct FrameWriter {
  std::string& out;
  std::size_t number;
  std::size_t entries = 0;

  void entry(const char* function, const char* file, int line) {
    if (entries++ == 0) {
      const std::string digits = std::to_string(number);
      if (digits.size() < 4) out.append(4 - digits.size(), ' ');
      out += digits;
      out += ": ";
    } else {
      out.append(6, ' ');
    }
    out += function != nullptr ? demangled(function) : std::string("<unknown>");
    out += '\n';
    if (file != nullptr && line > 0) {
      out += "             at ";
      out += file;
      out += ':';
      out += std::to_string(line);
      out += '\n';
    }
  }
};

// The callbacks run inside C code: nothing may be thrown through it.
int on_function(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  try {
    auto& frame = *static_cast<FrameWriter*>(data);
    // Without debug information for this address nothing is known yet; the
    // symbol table is asked below.
    if (function == nullptr && file == nullptr) return 0;
    frame.entry(function, file, line);
    return 0;
  } catch (...) {
    return 1;
  }
}

void on_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  try {
    static_cast<FrameWriter*>(data)->entry(symbol, nullptr, 0);
  } catch (...) {
  }
}

}  // namespace

void prepare_stack_capture() { symbolizer(); }

std::string capture_stack_text() {
  backtrace_state* state = symbolizer();
  if (state == nullptr) return {};
  Addresses addresses;
  // Skip this function's own frame.
  backtrace_simple(state, 1, &collect_address, &ignore_error, &addresses);

  std::string out;
  std::size_t number = 0;
  for (std::size_t i = 0; i < addresses.count; ++i) {
    const std::uintptr_t pc = addresses.pcs[i];
    if (pc == 0) continue;
    FrameWriter frame{out, number++};
    backtrace_pcinfo(state, pc, &on_function, &ignore_error, &frame);
    if (frame.entries == 0) backtrace_syminfo(state, pc, &on_symbol, &ignore_error, &frame);
    if (frame.entries == 0) frame.entry(nullptr, nullptr, 0);
  }
  return out;
}

}  // namespace crash_log
