// Raw printing, printer status and payload decoding against their floors:
//  - print_raw of 2 MiB over TCP to the loopback fake printer, against a plain
//    connect-write-close of the same bytes to the same printer;
//  - printer_status over TCP to a loopback fake printer that answers, against
//    a bare connect and the same three request-and-answer pairs;
//  - strict Base64 decoding of 2 MiB and 20 MiB, against OpenSSL's lenient
//    EVP_DecodeBlock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>

#include "fake_printer_process.hpp"
#include "pattern_bytes.hpp"
#include "printers/print_payload.hpp"
#include "printers/printer_status.hpp"
#include "printers/raw_print.hpp"
#include "support/base64.hpp"

namespace {

using testing_support::pattern_bytes;

// Started on the first call and kept until the program ends, so both raw-print benchmarks send to
// one printer. They call this before their timed loops, which keeps the start of the process out
// of the figures.
testing_support::FakePrinterProcess& printer() {
  static testing_support::FakePrinterProcess instance("/dev/null");
  return instance;
}

void BM_PrintRawTcp(benchmark::State& state) {
  const auto data = pattern_bytes(2 * 1024 * 1024);
  const printers::PrinterTarget target{printers::PrinterTarget::Tcp{"127.0.0.1", printer().port()}};
  for (auto _ : state) {
    // The whole job is inside the timing: connecting, sending the 2 MiB and whatever the call
    // waits for before it returns. The result tests as false on failure and then carries the
    // reason as text.
    auto sent = printers::print_raw_blocking(target, data);
    if (!sent) state.SkipWithError(sent.error().c_str());
  }
  // Iterations times 2,097,152 bytes; the library divides this by the elapsed time to print bytes
  // per second. The plain socket benchmark counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PrintRawTcp)->Unit(benchmark::kMillisecond);

void BM_PlainSocketWrite(benchmark::State& state) {
  const auto data = pattern_bytes(2 * 1024 * 1024);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port must be in network byte order here, while PrinterTarget above takes the plain number.
  address.sin_port = htons(printer().port());
  for (auto _ : state) {
    // A new socket on every pass, so that connection set-up is paid here as it is in a print job.
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect");
      break;
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
      // send may accept less than it was offered, so the loop goes on from the first byte not yet
      // taken. MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it
      // SIGPIPE would end the whole benchmark program.
      const ssize_t n = ::send(fd.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PlainSocketWrite)->Unit(benchmark::kMillisecond);

// A second process beside printer(), started with one status value for each of the requests 1, 2
// and 4. Both status benchmarks share it, and its start also falls before their timed loops.
testing_support::FakePrinterProcess& status_printer() {
  static testing_support::FakePrinterProcess instance("/dev/null", {"--status", "1=12,2=12,4=12"});
  return instance;
}

void BM_PrinterStatusTcp(benchmark::State& state) {
  const printers::PrinterTarget target{printers::PrinterTarget::Tcp{"127.0.0.1", status_printer().port()}};
  for (auto _ : state) {
    const auto status = printers::printer_status_blocking(target);
    if (status.state != "ready") state.SkipWithError("the printer did not answer");
  }
}
BENCHMARK(BM_PrinterStatusTcp)->Unit(benchmark::kMicrosecond);

void BM_BareStatusExchange(benchmark::State& state) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(status_printer().port());
  for (auto _ : state) {
    support::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect");
      break;
    }
    // These numbers match the keys given to status_printer(). Each answer is awaited before the
    // next request goes out, so one iteration costs a connect and three round trips.
    for (const std::uint8_t n : {1, 2, 4}) {
      const std::uint8_t request[] = {0x10, 0x04, n};
      std::uint8_t answer = 0;
      if (::send(fd.get(), request, sizeof request, MSG_NOSIGNAL) != 3 || ::recv(fd.get(), &answer, 1, 0) != 1) {
        state.SkipWithError("exchange");
      }
    }
  }
}
BENCHMARK(BM_BareStatusExchange)->Unit(benchmark::kMicrosecond);

void BM_StrictBase64Decode(benchmark::State& state) {
  // range(0) is the size before encoding. Base64 makes 4 characters of every 3 bytes, padded at
  // the end, so 2,097,152 bytes become 2,796,204 characters. Encoding happens once, outside the
  // timing.
  const std::string text = support::base64_encode(pattern_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto bytes = printers::decode_print_payload(text, printers::kPdfPayloadLimit, printers::kPdfPayloadLabel);
    benchmark::DoNotOptimize(bytes);
  }
  // The rate counts Base64 characters read, not bytes produced; the OpenSSL benchmark must count
  // the same for the two to compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictBase64Decode)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  const std::string text = support::base64_encode(pattern_bytes(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    // A fresh buffer per run, as the strict decoder makes one too.
    std::unique_ptr<unsigned char[]> out(new unsigned char[text.size() / 4 * 3]);
    // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes, so
    // the buffer must hold the full text.size() / 4 * 3. For the 2 MiB case that is 2,097,153, one
    // more than the real data.
    const int n = EVP_DecodeBlock(out.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(2 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
