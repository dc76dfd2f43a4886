// How long a rehearsal of a ten-hour plan takes (goal: under a second),
// and a fit of the log it leaves.
#include <benchmark/benchmark.h>

#include <sstream>

#include "cable_fit.h"
#include "fit_log.h"
#include "rehearsal.h"
#include "rehearsal_report.h"
#include "varnlog/measurements.h"

namespace varn_rehearse {
namespace {

// 29 settings, up and down, 10.4 hours; the five extra temperatures too.
constexpr const char* kTenHourPlan =
    "upwards yes\ndownwards yes\nminimum_a 0.5\nmaximum_a 4\nstep_a 0.25\ninterval_s 60\n"
    "extra_temperatures yes\nmaximum_c 120\nshunt_ohm 0.01\nvalues_per_setting 7\n";

RehearsalSetup TenHours() {
  RehearsalSetup setup;
  std::string message;
  ReadPlan(kTenHourPlan, &setup.plan, &message);
  setup.cfg_text = ExampleConfig();
  return setup;
}

void BM_RehearseTenHourPlan(benchmark::State& state) {
  const RehearsalSetup setup = TenHours();
  double hours = 0;
  for (auto _ : state) {
    const Rehearsal r = Rehearse(setup);
    const Prediction p = Predict(r);
    if (!p.finished) state.SkipWithError("the plan did not finish");
    hours = p.duration_s / 3600.0;
    benchmark::DoNotOptimize(p.settings.data());
  }
  state.counters["virtual_hours"] = hours;
  state.counters["wall_s_per_10h"] = benchmark::Counter(
      hours / 10, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RehearseTenHourPlan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FitTenHourLog(benchmark::State& state) {
  const Rehearsal r = Rehearse(TenHours());
  std::istringstream in(r.log);
  const varnlog::Log log = varnlog::ReadLog(in);
  FitInput input;
  std::string message;
  if (!FitInputOf(*varnlog::FindMeasurement(log, std::nullopt), &input, &message))
    state.SkipWithError(message.c_str());
  for (auto _ : state) {
    CableFit fit;
    if (!FitCable(input, &fit, &message)) state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(fit.heat_capacity_j_per_k.value);
  }
  state.counters["readings"] = static_cast<double>(input.readings.size());
}
BENCHMARK(BM_FitTenHourLog)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varn_rehearse

BENCHMARK_MAIN();
