#include "framework/headless/stdio_driver.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include "framework/core/app.hpp"
#include "framework/core/call_message.hpp"
#include "framework/core/end_signals.hpp"
#include "framework/core/fault.hpp"
#include "framework/core/thread.hpp"
#include "support/base64.hpp"

namespace fw {
namespace {

// Bytes go to base64 in pieces of whole three-byte groups, so that an
// answer's bytes are never held a second time as one text.
constexpr std::size_t kBase64Piece = 3 * 16 * 1024;

// The driver's words for a line that cannot be read.
constexpr std::string_view kNotJson = "the line is not JSON: ";

}  // namespace

void StdioDriver::attach(HeadlessBackend& backend, int in, std::FILE* out, int end_signals) {
  auto driver = std::make_shared<StdioDriver>(backend, in, out, end_signals);
  backend.set_quit_hook([driver] { driver->stop_reading(); });
  backend.set_page_event_sink([driver](std::string_view, std::string_view event, std::string_view payload) {
    driver->write_line("{\"event\":" + dump_compact(Json(std::string(event))) + ",\"payload\":" +
                       std::string(payload) + "}");
  });
  backend.set_loop_started([driver](App& app) {
    auto reader = spawn_thread(ThreadOptions{"stdin-reader", 0}, [driver, &app] { driver->read_input(app); });
    if (!reader) raise_fault("failed to spawn thread: " + reader.error());
  });
}

void StdioDriver::write_line(std::string_view line) {
  std::lock_guard lock(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void StdioDriver::write_answer(std::string_view prefix, const Reply& reply) {
  std::lock_guard lock(out_mutex_);
  auto put = [this](std::string_view text) { std::fwrite(text.data(), 1, text.size(), out_); };
  put(prefix);
  if (!reply.ok) {
    put("false,\"error\":");
    put(reply.json);
  } else if (!reply.bytes) {
    put("true,\"value\":");
    put(reply.json);
  } else {
    // Beside "value", the record whose "data" they are, or alone when they are the whole value.
    put("true,");
    if (!reply.json.empty()) {
      put("\"value\":");
      put(reply.json);
      put(",");
    }
    put("\"bytes_b64\":\"");
    const std::span<const std::uint8_t> bytes(*reply.bytes);
    std::string piece;
    for (std::size_t at = 0; at < bytes.size(); at += kBase64Piece) {
      piece.clear();
      support::append_base64(piece, bytes.subspan(at, std::min(kBase64Piece, bytes.size() - at)));
      put(piece);
    }
    put("\"");
  }
  put("}\n");
  std::fflush(out_);
}

void StdioDriver::call_finished() {
  bool last = false;
  {
    std::lock_guard lock(pending_mutex_);
    --pending_;
    last = pending_ == 0 && input_ended_;
  }
  if (last) backend_.quit(0);
}

void StdioDriver::end_input() {
  bool answered = false;
  {
    std::lock_guard lock(pending_mutex_);
    input_ended_ = true;
    answered = pending_ == 0;
  }
  // Otherwise the last answer ends the run (call_finished), or a signal ends
  // it sooner, without the answers still to come; this thread waits for that
  // signal until the process ends.
  if (answered || await_end_signal()) backend_.quit(0);
}

bool StdioDriver::await_end_signal() {
  if (end_signals_ < 0) return false;
  for (;;) {
    pollfd ready{end_signals_, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    if (take_end_signals()) return true;
  }
}

void StdioDriver::stop_reading() {
  std::lock_guard lock(read_mutex_);
  stopped_ = true;
}

std::optional<std::string> StdioDriver::read_available() {
  for (;;) {
    pollfd ready[2]{{in_, POLLIN, 0}, {end_signals_, POLLIN, 0}};
    if (::poll(ready, end_signals_ < 0 ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    // The check and the read under one lock: once the run's end began, no
    // byte is taken from the next run.
    std::lock_guard lock(read_mutex_);
    if (stopped_) return std::nullopt;
    // A signal to end ends the input where it is, as the end of file would.
    if (ready[1].revents != 0 && take_end_signals()) return std::string();
    if (ready[0].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
}

void StdioDriver::read_input(App& app) {
  std::string pending;  // the start of a line, without its end
  for (;;) {
    auto chunk = read_available();
    if (!chunk) return;  // the run is ending; its lines are answered already
    if (chunk->empty()) break;
    // Only the new bytes are searched: a long line is read in linear time.
    std::size_t from = pending.size();
    pending += *chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; start = from = end + 1) {
      handle_line(app, std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) handle_line(app, pending);
  end_input();
}

void StdioDriver::handle_line(App& app, std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = parse_call_message(app, line);
  // A line that cannot be read is answered with the "id" read before that point.
  const Json& top = parsed ? parsed->parsed.value : parsed.error().read_before;
  Json id = top.is_object() ? top.value("id", Json()) : Json();
  auto refuse = [&](std::string_view why) {
    write_line("{\"id\":" + dump_compact(id) + ",\"ok\":false,\"error\":" + dump_compact(Json(std::string(why))) +
               "}");
  };
  if (!parsed) return refuse(std::string(kNotJson) + parsed.error().error);
  if (!parsed->parsed.value.is_object()) return refuse("the line is not a JSON object");
  Json& request = parsed->parsed.value;
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return refuse("the line has no text \"cmd\"");
  std::string window{kMainWindowLabel};
  if (auto w = request.find("window"); w != request.end()) {
    if (!w->is_string()) return refuse("\"window\" is not a text");
    window = w->get<std::string>();
  }

  NativeCall call;
  call.command = cmd->get<std::string>();
  call.webview = WebviewRef(&app, window);
  // The driver stands for the pages of the program's own scheme.
  call.origin = CallOrigin::local();
  if (auto raw = request.find("raw_b64"); raw != request.end()) {
    auto bytes = raw->is_string() ? support::base64_decode(raw->get<std::string>()) : std::nullopt;
    if (!bytes) return refuse("\"raw_b64\" is not base64");
    call.body = std::move(*bytes);
  } else if (auto taken = take_call_args(app, line, *parsed, call, kNotJson); !taken) {
    return refuse(taken.error());
  }

  std::string prefix = "{\"id\":" + dump_compact(id) + ",\"ok\":";
  auto self = shared_from_this();
  call.reply = ReplyChannel(std::make_shared<ReplyTarget>([self, prefix](Reply reply) {
    self->write_answer(prefix, reply);
    self->call_finished();
  }));
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  // Native calls arrive on the main thread, like a web view's messages.
  app.post([&app, call = std::move(call)]() mutable { app.handle_call(std::move(call)); });
}

}  // namespace fw
