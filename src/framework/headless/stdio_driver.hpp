#pragma once
// The headless driver's transport: one JSON call per line on standard input,
// one JSON reply or page event per line on standard output.
//   in:  {"id": 7, "window": "main", "cmd": "name", "args": {...}}
//        ("window" names the calling window, "main" by default, whose pages
//         count as the program's own for the permission check; "args" may be
//         any JSON value or absent; "raw_b64" in place of "args" sends a raw
//         byte body)
//   out: {"id": 7, "ok": true, "value": ...} or {"id": 7, "ok": false, "error": ...}
//        {"event": "name", "payload": ...}
// The end of input ends the program once every call has been answered; a
// signal to end (end_signals.hpp) ends the input there, and one while answers
// are still to come ends the program without them.
// Once the run is ending (the page ended or restarted the program) nothing
// more is read, so the next run of a restarted program gets the next line.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/reply.hpp"
#include "framework/headless/headless_backend.hpp"

namespace fw {

class StdioDriver : public std::enable_shared_from_this<StdioDriver> {
 public:
  // `end_signals`: the descriptor that turns readable at a signal to end, or -1.
  StdioDriver(HeadlessBackend& backend, int in, std::FILE* out, int end_signals)
      : backend_(backend), in_(in), end_signals_(end_signals), out_(out) {}

  // Installs the driver on the backend: it starts reading when the loop runs.
  static void attach(HeadlessBackend& backend, int in, std::FILE* out, int end_signals);

  void handle_line(App& app, std::string_view line);
  void write_line(std::string_view line);
  // The line of a call's answer after `prefix` (its id and "ok"), written in
  // parts: the reply is not copied into one text first.
  void write_answer(std::string_view prefix, const Reply& reply);

 private:
  void read_input(App& app);
  // Reads what is there now; nothing (and no read) once the run is ending.
  std::optional<std::string> read_available();
  void stop_reading();
  void call_finished();
  // The input has ended: ends the run once every call has been answered.
  void end_input();
  // Waits for a signal to end; false when there is none to wait for.
  bool await_end_signal();

  HeadlessBackend& backend_;
  int in_;
  int end_signals_;
  std::mutex read_mutex_;
  bool stopped_ = false;
  std::FILE* out_;
  std::mutex out_mutex_;
  std::mutex pending_mutex_;
  std::size_t pending_ = 0;
  bool input_ended_ = false;
};

}  // namespace fw
