#pragma once
// A console reporter that keeps each benchmark's time per iteration, so that
// a benchmark can be printed as a ratio to its peer measured in the same run.
// A benchmark run several times counts with its best run: the load of a
// shared machine only ever adds time. Work that never waits is compared by
// CPU time, which does not count the time the process was not running.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum class Clock { Real, Cpu };

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      keep_best(real_, run.run_name.function_name, run.GetAdjustedRealTime());
      keep_best(cpu_, run.run_name.function_name, run.GetAdjustedCPUTime());
      if (run.iterations > 0) {
        keep_best(real_us_, run.run_name.function_name,
                  run.real_accumulated_time * 1e6 / static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char* what, const std::string& measured, const std::string& floor,
                   Clock clock = Clock::Real) const {
    const auto& times = clock == Clock::Real ? real_ : cpu_;
    auto m = times.find(measured);
    auto f = times.find(floor);
    if (m == times.end() || f == times.end() || f->second <= 0) return;
    std::printf("%s: %.2fx the %s time of %s\n", what, m->second / f->second, clock == Clock::Real ? "real" : "CPU",
                floor.c_str());
  }
  // For a goal stated in time rather than as a ratio.
  void print_real_time(const char* what, const std::string& measured) const {
    if (auto m = real_us_.find(measured); m != real_us_.end()) std::printf("%s: %.1f us real time\n", what, m->second);
  }

 private:
  static void keep_best(std::map<std::string, double>& times, const std::string& name, double time) {
    auto [at, added] = times.try_emplace(name, time);
    if (!added) at->second = std::min(at->second, time);
  }

  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
  std::map<std::string, double> real_us_;
};

}  // namespace bench
