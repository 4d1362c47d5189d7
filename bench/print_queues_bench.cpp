// printers_list against its floor: the same three tools run by hand (spawn,
// read to the end, wait) with nothing parsed, on the same queues of a private
// CUPS scheduler.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "private_cups.hpp"
#include "receipt_ppd.hpp"
#include "run_program.hpp"
#include "system_printing/print_queues.hpp"
#include "temp_folder.hpp"

namespace {

// Must name the same queues that cups() adds: BM_PrintersList compares its count with this size,
// and BM_ToolsByHand asks for the options of each name.
const std::vector<std::string> kQueues{"Bar", "Kitchen", "Office"};

// The scheduler with three queues, started once for the whole run.
const testing_support::PrivateCups* cups() {
  // Declared before the scheduler so that it is destroyed after it: statics go in reverse order,
  // and the scheduler's files live in this folder.
  static testing_support::TempFolder folder;
  static std::optional<testing_support::PrivateCups> scheduler;
  // Filled on the first call even when the start fails, so a failed scheduler is not tried again;
  // later calls come to the last line, which returns null for it.
  if (!scheduler) {
    scheduler.emplace(folder.path() / "cups");
    if (!scheduler->error().empty()) return nullptr;
    const auto ppd = folder.path() / "receipt.ppd";
    // The stream is a temporary, closed at the end of this statement, so the PPD is fully written
    // before the queue is added from it.
    std::ofstream(ppd) << testing_support::kReceiptPpd;
    scheduler->add_raw_queue("Kitchen", "socket://127.0.0.1:9100");
    scheduler->add_queue_with_ppd("Bar", "usb://Bench/Receipt?serial=1", ppd);
    scheduler->add_raw_queue("Office", "ipp://127.0.0.1:631/printers/office");
    scheduler->set_default("Bar");
  }
  return scheduler->error().empty() ? &*scheduler : nullptr;
}

void BM_PrintersList(benchmark::State& state) {
  // The first call starts the scheduler and adds the queues, so it must stay ahead of the timed
  // loop.
  if (cups() == nullptr) {
    state.SkipWithError("private CUPS scheduler unavailable");
    return;
  }
  for (auto _ : state) {
    auto printers = system_printing::printers_list_blocking();
    if (!printers || printers->size() != kQueues.size()) state.SkipWithError("the queues were not listed");
    benchmark::DoNotOptimize(printers);
  }
}
BENCHMARK(BM_PrintersList)->Unit(benchmark::kMillisecond);

void BM_ToolsByHand(benchmark::State& state) {
  if (cups() == nullptr) {
    state.SkipWithError("private CUPS scheduler unavailable");
    return;
  }
  for (auto _ : state) {
    // Two lpstat runs and one lpoptions run per queue make five processes per iteration, one after
    // another. The C locale keeps the tools' output untranslated.
    auto listing = testing_support::run_program({"/usr/bin/lpstat", "-p", "-d"}, {"LC_ALL=C", "LANG=C"});
    auto devices = testing_support::run_program({"/usr/bin/lpstat", "-v"}, {"LC_ALL=C"});
    benchmark::DoNotOptimize(listing);
    benchmark::DoNotOptimize(devices);
    for (const std::string& queue : kQueues) {
      auto options = testing_support::run_program({"/usr/bin/lpoptions", "-p", queue, "-l"}, {"LC_ALL=C"});
      benchmark::DoNotOptimize(options);
    }
  }
}
BENCHMARK(BM_ToolsByHand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
