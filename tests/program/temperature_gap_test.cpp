// The watchdog sees the cable temperature every check period, read-outs or
// not: a read-out holds the instruments for 12.4 s (18 s with the five extra
// temperatures), longer than a check period, and gives the watchdog its
// reading inside its own sequence. So while current flows two readings are
// never more than one check period and one reading apart, and a cable that
// passes its maximum during a read-out is stopped as soon as anywhere else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/state.h"
#include "simbench/simbench.h"
#include "tests/support/bench_run.h"

namespace {

using gpib::simbench::Op;
using gpib::simbench::Received;
using namespace varn_test;

// One check period (14 callbacks of 18 ticks at 18.2 Hz, 13.85 s) and one
// reading with the scanner switched back to the cable's input (0.5 s and
// its calls).
constexpr int64_t kWorstGapMs = 13846 + 600;

struct GapCase {
  const char* name;
  bool extra_temperatures;
};

class TemperatureGap : public ::testing::TestWithParam<GapCase> {};

// Half an hour at 2 A and 3 A, read-outs every 30 s.
TEST_P(TemperatureGap, WhileCurrentFlowsAtMostOneCheckPeriodAndOneReading) {
  BenchRun run("", 30);
  run.options().time_limit_ms = 1800000;
  run.TypeStart("2\r3\r1\r", "jn", 1, GetParam().extra_temperatures);
  run.Run();
  const std::vector<Received>& got = run.bench().received();
  const int64_t on_ms = FirstCurrentOnMs(got);
  ASSERT_GT(on_ms, 0);
  EXPECT_EQ(State.ExtraTemperatures, GetParam().extra_temperatures);
  EXPECT_GE(DataRows(run.Log()).size(), 50u) << "read-outs all along";
  const int64_t worst = WorstGapMs(CableTemperatureReadings(got), on_ms, run.sim().NowMs());
  std::fprintf(stderr, "worst gap between cable temperature readings (%s): %lld ms\n",
               GetParam().name, static_cast<long long>(worst));
  EXPECT_LE(worst, kWorstGapMs);
  EXPECT_FALSE(HasEvent(run.Log(), "Program hangs, probably caused by GPIB BUS Error"));
}

INSTANTIATE_TEST_SUITE_P(Program, TemperatureGap,
                         ::testing::Values(GapCase{"WithoutExtraTemperatures", false},
                                           GapCase{"WithExtraTemperatures", true}),
                         [](const ::testing::TestParamInfo<GapCase>& param) {
                           return std::string(param.param.name);
                         });

// True when the instant lies inside a read-out's extra temperatures: after
// its "m5" and before the read that follows its "m9".
bool InExtraTemperatures(const std::vector<Received>& got, int64_t at_ms) {
  int64_t from = -1;
  bool after_m9 = false;
  for (const Received& r : got) {
    if (r.device != "prema1") continue;
    if (r.op == Op::Write && r.text == "m5") from = r.at_ms, after_m9 = false;
    if (r.op == Op::Write && r.text == "m9") after_m9 = true;
    if (r.op == Op::Read && after_m9 && from >= 0) {
      if (at_ms >= from && at_ms <= r.at_ms) return true;
      from = -1;
      after_m9 = false;
    }
  }
  return false;
}

// A cable that heats fast (400 W more) from instants spread over a whole
// measuring interval, so that it passes its maximum at every phase of the
// read-outs with the extra temperatures: the stop follows the crossing
// within the worst gap, the supply's clear at once.
TEST(TemperatureGapAtACrossing, DuringAReadOutWithExtraTemperaturesTheStopComesInTime) {
  int crossings_in_extra_temperatures = 0;
  int64_t slowest_ms = 0;
  for (int64_t offset_ms = 0; offset_ms < 30000; offset_ms += 1500) {
    BenchRun run("", 30);
    run.options().time_limit_ms = 900000;
    run.TypeStart("1\r2\r1\r", "jn", 1, true);
    TickWatch::heat_from_ms = 200000 + offset_ms;
    TickWatch::heat_w = 400;
    run.sim().TypeAt(800000, " ");  // the fatal screen's key
    const RunOutcome out = run.Run();
    ASSERT_EQ(out.kind, RunOutcome::Exited) << offset_ms;
    ASSERT_GE(TickWatch::crossed_max_ms, 0) << offset_ms;
    ASSERT_FALSE(run.sim().tones().empty());
    EXPECT_EQ(run.sim().tones().back().hz, 2500);
    const int64_t stop_ms = run.sim().tones().back().at_ms;
    EXPECT_LE(stop_ms - TickWatch::crossed_max_ms, kWorstGapMs) << offset_ms;
    slowest_ms = std::max(slowest_ms, stop_ms - TickWatch::crossed_max_ms);
    const std::vector<Received>& got = run.bench().received();
    crossings_in_extra_temperatures += InExtraTemperatures(got, TickWatch::crossed_max_ms);
    EXPECT_EQ(run.bench().OutputCurrentA(), 0);
  }
  std::fprintf(stderr, "slowest stop after the crossing: %lld ms\n",
               static_cast<long long>(slowest_ms));
  EXPECT_GE(crossings_in_extra_temperatures, 3) << "the crossings did come during read-outs";
}

}  // namespace
