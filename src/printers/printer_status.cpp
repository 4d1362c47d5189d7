/*
 * Asks a printer for up to three status bytes and turns them into one record with a state, a paper
 * level and a sentence. The target's kind picks TCP or serial; each wraps its open line in a
 * StatusLine, so the exchange and the decoding are the same for both. A line that can't be opened
 * gives "offline", while an open line without a valid answer gives "unknown".
 */
#include "printers/printer_status.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <variant>

#include "printers/printer_connection.hpp"
#include "serial_ports/serial_port.hpp"

namespace printers {
namespace {

using Request = std::array<std::uint8_t, 3>;
constexpr Request kPrinterStatusRequest{0x10, 0x04, 0x01};
constexpr Request kOfflineCauseRequest{0x10, 0x04, 0x02};
constexpr Request kPaperSensorRequest{0x10, 0x04, 0x04};

constexpr std::chrono::milliseconds kStatusConnectTimeout{1500};
constexpr std::chrono::milliseconds kExchangeTimeout{700};

// Every real-time status byte has bits 1 and 4 set and bits 0 and 7 clear;
// anything else is not an answer to our request.
std::optional<std::uint8_t> valid_answer(std::optional<std::uint8_t> answer) {
  // The mask 0x93 picks bits 0, 1, 4 and 7. 0x16 gives 0x12 and passes, whereas 0xFF gives 0x93
  // and is dropped.
  if (answer && (*answer & 0x93) == 0x12) return answer;
  return std::nullopt;
}

PrinterStatus tcp_status(const PrinterTarget::Tcp& tcp) {
  auto connection = connect_to_printer(tcp.host, tcp.port, kStatusConnectTimeout);
  if (!connection) {
    if (connection.error() == ConnectFailure::unresolved) {
      return status_offline("Could not find the printer at \"" + tcp.host + "\".");
    }
    return status_offline("Could not reach the printer at " + tcp.host + ":" + std::to_string(tcp.port) + ".");
  }
  const int fd = connection->get();
  // The seconds are fixed at 0 and the microseconds must stay below 1000000, so this form only
  // suits time-outs under one second: 700 ms becomes 700000.
  const timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kExchangeTimeout).count())};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // Lets each three-byte request leave at once instead of being held back to be joined with later
  // data.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  // Both functions hold only the descriptor number. `connection` owns the socket and has to
  // outlive every use of `line`.
  const StatusLine line{
      .send =
          [fd](std::span<const std::uint8_t> bytes) {
            while (!bytes.empty()) {
              // MSG_NOSIGNAL makes a send to a closed connection fail with an error; otherwise
              // SIGPIPE could end the whole process.
              const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) return false;
              // A send may take only part of the bytes, so the loop goes on with the rest.
              bytes = bytes.subspan(static_cast<std::size_t>(n));
            }
            return true;
          },
      .read_byte = [fd]() -> std::optional<std::uint8_t> {
        std::uint8_t byte = 0;
        for (;;) {
          const ssize_t n = ::recv(fd, &byte, 1, 0);
          // A result of 0 is the end of the stream and -1 covers the receive time-out; apart from
          // an interrupted call, both end as an absent answer.
          if (n == 1) return byte;
          if (n < 0 && errno == EINTR) continue;
          return std::nullopt;
        }
      },
  };
  PrinterStatus status = run_status_exchange(line);
  ::shutdown(fd, SHUT_RDWR);
  return status;
}

PrinterStatus serial_status(const PrinterTarget::Serial& serial) {
  auto port = serial_ports::open_serial_port(serial.port, serial.baud, kExchangeTimeout);
  if (!port) return status_offline("Could not open the printer port " + serial.port + ".");
  // Both functions refer to `port` itself, so `line` must not be used after this function returns.
  const StatusLine line{
      // A request counts as sent once the line has transmitted it.
      .send = [&port](std::span<const std::uint8_t> bytes) { return port->write_all(bytes) && port->flush(); },
      .read_byte = [&port]() -> std::optional<std::uint8_t> {
        std::uint8_t byte = 0;
        auto got = port->read_some({&byte, 1}, port->timeout());
        if (got && *got == 1) return byte;
        return std::nullopt;
      },
  };
  return run_status_exchange(line);
}

}  // namespace

std::string PrinterStatus::to_json_text() const { return support::json_text(*this); }

PrinterStatus status_unknown(std::string detail) {
  // The values are matched to the fields by position, so reordering PrinterStatus means changing
  // this list and the one in `status_offline`.
  return {"unknown", true, std::nullopt, std::nullopt, "unknown", std::move(detail)};
}

PrinterStatus status_offline(std::string detail) {
  return {"offline", false, std::nullopt, std::nullopt, "unknown", std::move(detail)};
}

PrinterStatus decode_escpos_status(std::optional<std::uint8_t> printer, std::optional<std::uint8_t> cause,
                                   std::optional<std::uint8_t> paper) {
  // Invalid bytes become absent here, so the bit tests below see only well-formed answers.
  printer = valid_answer(printer);
  cause = valid_answer(cause);
  paper = valid_answer(paper);
  if (!printer && !cause && !paper) return status_unknown("The printer is reachable but does not report its status.");

  PrinterStatus status;
  status.reachable = true;
  // 0x12 means online and 0x1A, with bit 3 set, offline. Without an answer `online` stays absent,
  // which is not the same as false.
  if (printer) status.online = (*printer & 0x08) == 0;
  if (cause) status.cover_open = (*cause & 0x04) != 0;
  // The paper-out bits are tested before the near-end bits, so 0x7E, which has both, gives "out".
  // 0x1E gives "near_end" and 0x12 gives "ok".
  if (!paper) status.paper = "unknown";
  else if ((*paper & 0x60) != 0) status.paper = "out";
  else if ((*paper & 0x0C) != 0) status.paper = "near_end";
  else status.paper = "ok";
  // Printing stopped at the paper end outweighs what the paper sensor said.
  if (cause && (*cause & 0x20) != 0) status.paper = "out";

  // An absent `cover_open` doesn't equal true, so a missing answer can't report an open cover.
  // Cover and paper come before the online bit: 0x1A with a cause of 0x16 gives "attention", with
  // `online` still false.
  if (status.cover_open == true) {
    status.state = "attention";
    status.detail = "The printer cover is open.";
  } else if (status.paper == "out") {
    status.state = "attention";
    status.detail = "The printer is out of paper.";
  } else {
    if (status.online) {
      status.state = *status.online ? "ready" : "offline";
    } else {
      // Reached when the first byte was invalid but another answer was valid. A paper reading is
      // then enough for "ready"; a cause answer alone leaves "unknown".
      status.state = status.paper == "unknown" ? "unknown" : "ready";
    }
    if (status.paper == "near_end") status.detail = "The paper roll is nearly finished.";
    else if (status.online == false) status.detail = "The printer is offline.";
  }
  return status;
}

// Any first byte, even an invalid one, lets the exchange go on, since validity is judged only in
// the decoder. A failed send or a silent printer passes three absent answers, which become
// "unknown" with `reachable` true.
PrinterStatus run_status_exchange(const StatusLine& line) {
  if (!line.send(kPrinterStatusRequest)) return decode_escpos_status(std::nullopt, std::nullopt, std::nullopt);
  const auto printer = line.read_byte();
  // A printer that does not answer the first request is not kept waiting on.
  if (!printer) return decode_escpos_status(std::nullopt, std::nullopt, std::nullopt);
  auto ask = [&line](const Request& request) -> std::optional<std::uint8_t> {
    if (!line.send(request)) return std::nullopt;
    return line.read_byte();
  };
  // The two requests stand alone: if this one fails, the paper sensor is still asked, and its
  // answer still counts.
  const auto cause = ask(kOfflineCauseRequest);
  const auto paper = ask(kPaperSensorRequest);
  return decode_escpos_status(printer, cause, paper);
}

PrinterStatus printer_status_blocking(const PrinterTarget& target) {
  if (std::holds_alternative<PrinterTarget::Os>(target.kind)) {
    return status_unknown("A computer's printer does not report its status here.");
  }
  if (std::holds_alternative<PrinterTarget::Usb>(target.kind)) {
    return status_unknown("A USB printer does not report its status here.");
  }
  if (const auto* tcp = std::get_if<PrinterTarget::Tcp>(&target.kind)) return tcp_status(*tcp);
  // `std::get` throws for any other kind, so a kind added to the variant needs its own branch
  // above this line.
  return serial_status(std::get<PrinterTarget::Serial>(target.kind));
}

}  // namespace printers
