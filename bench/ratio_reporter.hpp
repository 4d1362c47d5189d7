#pragma once
// A console reporter that keeps each benchmark's time per iteration, so that
// a benchmark can be printed as a ratio to its peer measured in the same run.
// A benchmark run several times counts with its best run: the load of a
// shared machine only ever adds time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto [at, added] = times_.try_emplace(run.run_name.function_name, run.GetAdjustedRealTime());
      if (!added) at->second = std::min(at->second, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char* what, const std::string& measured, const std::string& floor) const {
    auto m = times_.find(measured);
    auto f = times_.find(floor);
    if (m == times_.end() || f == times_.end() || f->second <= 0) return;
    std::printf("%s: %.2fx the time of %s\n", what, m->second / f->second, floor.c_str());
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace bench
