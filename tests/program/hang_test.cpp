// A bus that hangs, in every way the whole program meets one, as one table:
// a read-out's call that the ninth busy check stops and one freed after the
// eighth that is no hang, the watchdog's own reading while idle, a supply
// call that keeps the fatal screen's clear waiting, a stop from outside
// during a hang, and a release whose clear the hang loses at the operator's
// quit. Each case ends with the bench safe and the right lines
// logged; its own checks follow the common ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/state.h"
#include "gpib/gpib.h"
#include "measurement/tick_service.h"
#include "platform/process.h"
#include "simbench/simbench.h"
#include "tests/support/bench_run.h"

namespace {

using gpib::simbench::Op;
using gpib::simbench::Received;
using namespace varn_test;

const char kHangLogged[] = "Program hangs, probably caused by GPIB BUS Error";

// The hangs of a read-out come in the second one, at second 304, with the
// supply at 1 A since second 8 or so: the read-out's last bus call, the read
// of the shunt drop, keeps the bus. With a measuring interval of 300 s no
// read-out falls due during the hang, so none is made up for afterwards
// (read-outs made up for one after the other would hold ReadBusy at every
// check). A run without the hang tells the instants of that call and of the
// watchdog's checks, which the hang does not move (a check that finds the
// bus busy returns at once). The checks that find the read-out busy are
// those after the hung call began: the read-out makes the check that would
// fall due during its voltage drops itself, before them.
constexpr int32_t kLongIntervalS = 300;

struct Timeline {
  std::vector<int64_t> checks;
  int64_t readout_ms = -1;  // ReadBusy is held from here on
  int64_t shunt_read_ms = -1;
};

const Timeline& ProbedTimeline() {
  static const Timeline timeline = [] {
    BenchRun run("", kLongIntervalS);
    run.options().time_limit_ms = 700000;
    run.TypeStart("1\r2\r1\r", "jn", 1);
    run.Run();
    Timeline t;
    t.checks = run.Checks();
    int asked = 0;
    const std::vector<Received>& got = run.bench().received();
    for (size_t i = 0; i < got.size() && t.shunt_read_ms < 0; ++i) {
      if (got[i].op == Op::Write && got[i].text == "Measure:Current?" && ++asked == 2)
        t.readout_ms = got[i].at_ms;
      if (asked == 2 && got[i].op == Op::Write && got[i].text == "m1")
        for (size_t j = i + 1; j < got.size(); ++j)
          if (got[j].op == Op::Read && got[j].device == "prema1") {
            t.shunt_read_ms = got[j].at_ms;
            break;
          }
    }
    EXPECT_GT(t.shunt_read_ms, 0);
    return t;
  }();
  return timeline;
}

std::string HangConfig(int64_t at_ms, int64_t for_ms, const char* on = "dmm") {
  return std::string("sim.fault.hang_on ") + on + "\nsim.fault.hang_at_ms " +
         std::to_string(at_ms) + "\nsim.fault.hang_ms " + std::to_string(for_ms) + "\n";
}

// The shunt read of the second read-out hangs until this long after the
// k-th check that found the read-out busy; time_limit_ms 0: none.
std::unique_ptr<ProgramHarness> ReadOutHangingUntil(int k, int64_t after_ms,
                                                    int64_t time_limit_ms = 0) {
  const Timeline& t = ProbedTimeline();
  const int64_t free_at = CheckAfter(t.checks, t.shunt_read_ms, k) + after_ms;
  auto run = std::make_unique<BenchRun>(HangConfig(t.shunt_read_ms, free_at - t.shunt_read_ms),
                                        kLongIntervalS);
  if (time_limit_ms > 0) run->options().time_limit_ms = time_limit_ms;
  run->TypeStart("1\r2\r1\r", "jn", 1);
  return run;
}

// The bench in use with a new event log made at the start, a measurement
// from 1 A to 2 A started at 20 s, and the hang.
std::unique_ptr<ProgramHarness> MeasuringWith(const std::string& hang) {
  auto h = std::make_unique<ProgramHarness>();
  WriteSettings(h->drive_c(), BenchSettings());
  h->WriteGpibConfig(SimBenchConfig() + hang);
  h->TypeFrom(2000, "\r");  // the new event log's screen
  h->StartMeasurement();
  return h;
}

// The first call to the supply from 10 s on hangs for 5 s, hung_calls times
// in a row; the operator quits at 20 s, before any measurement.
std::unique_ptr<ProgramHarness> QuitWhileTheSupplyHangs(int hung_calls) {
  auto h = std::make_unique<ProgramHarness>();
  WriteSettings(h->drive_c(), BenchSettings());
  h->WriteGpibConfig(SimBenchConfig() + HangConfig(10000, 5000, "psu") + "sim.fault.hang_calls " +
                     std::to_string(hung_calls) + "\n");
  h->sim().TypeAt(2000, "\r");  // the new event log's screen
  h->sim().TypeAt(20000, "x");
  h->sim().TypeAt(60000, " ");  // the message box, when there is one
  return h;
}

void AtExitTheLostClearIs(ProgramHarness& h, bool reported) {
  const std::string log = h.Log();
  EXPECT_EQ(log.find("Power supply could not be cleared at exit!") != std::string::npos, reported);
  EXPECT_EQ(h.sim().KeyWaitScreensWith("Power supply could not be cleared!").size(),
            reported ? 1u : 0u);
  EXPECT_NE(log.find("Programm verlassen"), std::string::npos);
}

struct Hang {
  const char* name;
  // The run: its bench, its hang, its keys and signals.
  std::function<std::unique_ptr<ProgramHarness>()> make;
  int exit_code;                               // -1: the run goes on until its time limit
  bool hang_stop;                              // the hang logged, the alarm of a hang left on
  const char* last_line;                       // the text of the log's last line; null: not checked
  std::function<void(ProgramHarness&)> check;  // what only this case shows
};

void PrintTo(const Hang& c, std::ostream* out) { *out << c.name; }

const std::vector<Hang>& Hangs() {
  static const std::vector<Hang> hangs = {
      // The main flow waits inside the shunt read until 5 s after the ninth
      // check that found the read-out busy: that check stops the program,
      // and the supply's clear goes out the moment the call is over, before
      // the process ends.
      {"AReadOutsCallFreedAfterTheNinthBusyCheckIsStopped",
       [] {
         auto run = ReadOutHangingUntil(9, 5000);
         run->sim().TypeAt(1200000, " ");
         return run;
       },
       1, true, nullptr,
       [](ProgramHarness& run) {
         const Timeline& t = ProbedTimeline();
         const int64_t ninth = CheckAfter(t.checks, t.shunt_read_ms, 9);
         const int64_t free_at = ninth + 5000;
         const std::vector<int64_t> checks = run.CapsLockOn();
         int busy_checks = 0;
         for (int64_t c : checks) busy_checks += c > t.shunt_read_ms;
         EXPECT_EQ(busy_checks, 9);
         EXPECT_EQ(checks.back(), ninth);
         EXPECT_EQ(TickWatch::max_hang_count, 9);
         // The clear after the hanging call, at the instant the bus was free.
         bool cleared = false;
         for (const Received& r : run.bench().received())
           if (r.op == Op::Clear && r.device == "power" && r.at_ms == free_at) cleared = true;
         EXPECT_TRUE(cleared);
         EXPECT_EQ(run.bench().SetCurrentA(), 0);
         EXPECT_EQ(run.bench().OutputCurrentA(), 0);
         const std::vector<std::string> to_supply = run.bench().Commands("power");
         EXPECT_NE(std::find(to_supply.begin(), to_supply.end(), "Current 1.00"), to_supply.end())
             << "1 A was flowing when the call hung";
         EXPECT_EQ(run.sim().CurrentTone(), 5000);
         EXPECT_GE(run.sim().tones().back().at_ms, ninth)
             << "the alarm at the stop, before the clear";
         EXPECT_LE(run.sim().tones().back().at_ms, ninth + 10);
         const std::vector<std::string> screen = run.FatalScreen();
         ASSERT_GE(screen.size(), 4u);
         EXPECT_EQ(screen[1] + screen[2],
                   kPrefix +
                       "Program hangs, probably caused by GPIB BUS Error  - Program aborted for "
                       "sefety reasons.Please check measurement setup.");
         // The first clear waited its bound (4 s) for the call, which took 5 s.
         EXPECT_NE(screen.back().find("Power supply cleared"), std::string::npos) << screen.back();
         EXPECT_FALSE(run.CleanExitInFile());
       }},
      // The call comes back 1 s after the eighth check that found the
      // read-out busy; with the rest of the read-out (two 3 s status boxes)
      // the bus is free again well before the ninth, which reads the
      // temperature and starts the count anew.
      {"AReadOutsCallFreedAfterTheEighthBusyCheckIsNoHang",
       [] {
         const Timeline& t = ProbedTimeline();
         return ReadOutHangingUntil(8, 1000, CheckAfter(t.checks, t.shunt_read_ms, 9) + 60000);
       },
       -1, false, nullptr,
       [](ProgramHarness& run) {
         EXPECT_EQ(TickWatch::max_hang_count, 8);
         EXPECT_EQ(State.HangCount, 0);
         EXPECT_TRUE(TickHookInstalled());
         EXPECT_NE(run.sim().CurrentTone(), 5000);
         EXPECT_EQ(run.bench().SetCurrentA(), 1) << "the measurement goes on";
         EXPECT_NE(run.sim().Transcript().find("Could not read Shunt Voltage Drop!!"),
                   std::string::npos);
       }},
      // The multimeter hangs while the program stands idle: the only calls
      // to it are the watchdog's readings, and the hang stop comes from the
      // wait inside that reading, within the hang bound.
      {"TheWatchdogsOwnReadingWhileIdleIsStopped",
       [] {
         auto run = std::make_unique<BenchRun>(HangConfig(60000, 300000));
         run->sim().TypeAt(2000, "\r");
         run->sim().TypeAt(900000, " ");
         return run;
       },
       1, true, nullptr,
       [](ProgramHarness& run) {
         EXPECT_LE(run.sim().tones().back().at_ms, 60000 + 14000 + 125000);
       }},
      // A supply call that hangs for 150 s during a run, and nobody at the
      // fatal screen for half an hour: the screen keeps trying while the
      // call keeps the bus, and the clear goes out the moment the bus is
      // free, not when someone comes.
      {"AClearKeptByAHangGoesOutWhenTheBusIsFreeNotWhenSomeoneComes",
       [] {
         auto h = std::make_unique<ProgramHarness>();
         h->UseBench(HangConfig(120000, 150000, "psu"));
         h->StartMeasurement();
         h->sim().TypeAt(1800000, " ");
         return h;
       },
       1, true, "Power supply cleared",
       [](ProgramHarness& h) {
         EXPECT_GE(h.sim().NowMs(), 1800000) << "the screen stood until someone came";
         std::vector<int64_t> cleared;
         for (const Received& r : h.bench().received())
           if (r.op == Op::Clear && r.device == "power" && r.at_ms > 100000 &&
               (r.result.sta & 0x8000) == 0)
             cleared.push_back(r.at_ms);
         ASSERT_EQ(cleared.size(), 1u);
         EXPECT_LT(cleared[0], 120000 + 30000 + 150000 + 5000)
             << "within a bound of the bus coming free";
       }},
      // SIGTERM while a bus call hangs (campaign seed 341: the stop claimed
      // a clear that the hanging call had kept from going out). The hang
      // begins before the signal and ends within the time the end waits for
      // a bus that a call keeps: the clear goes out when the bus is free,
      // and the event says so.
      {"AStopFromOutsideClearsTheSupplyOnceTheBusIsFree",
       [] {
         auto h = MeasuringWith(HangConfig(100000, 60000, "any"));
         h->sim().RaiseAt(130000, platform::OutsideEvent::Terminate);
         return h;
       },
       1, false, "Program stopped from outside - power supply cleared",
       [](ProgramHarness& h) {
         // The hung call (the first after 100 s, within a check period) is
         // never recorded: the program ends on top of it.
         int64_t cleared_at_ms = -1, calls_after_hang = 0;
         for (const Received& r : h.bench().received()) {
           if (r.at_ms < 100000) continue;
           ++calls_after_hang;
           if (r.op == Op::Clear && r.device == "power" && (r.result.sta & gpib::ERR) == 0)
             cleared_at_ms = r.at_ms;
         }
         EXPECT_EQ(calls_after_hang, 1) << "the clear, and nothing else, after the hang began";
         EXPECT_GE(cleared_at_ms, 160000) << "the clear once the bus was free";
         EXPECT_LT(cleared_at_ms, 100000 + 14000 + 60000 + 1000);
         EXPECT_EQ(h.bench().OutputCurrentA(), 0);
       }},
      // The operator quits during a run and the device clear of the release,
      // the only thing that switches the current off on that way out, times
      // out on the bus: the program ended with code 0 and "Programm
      // erfolgreich beendet" while the supply still drove the current,
      // unguarded, and nothing said so (campaign seed 2649: a supply refusing
      // "Current 0.00" and a hang on that clear). The quit's clear (the safe
      // end's, before the release) is sent once more when the bus lost it,
      // with the watchdog still running, and the shutdown reports one that
      // still cannot go out. Here the first call to the supply from 115.5 s
      // on hangs for 5 s.
      {"AQuitDuringARunWhoseClearHangsStillClearsTheSupply",
       [] {
         auto h = MeasuringWith(HangConfig(115500, 5000, "psu"));
         h->TypeFrom(115000, "xj");  // between two read-outs: quit, yes
         return h;
       },
       0, false, nullptr,
       [](ProgramHarness& h) {
         size_t clears = 0, failed = 0;
         for (const Received& r : h.bench().received()) {
           if (r.op != Op::Clear || r.device != "power" || r.at_ms < 115000) continue;
           ++clears;
           if (r.result.sta & gpib::ERR) ++failed;
         }
         ASSERT_GE(clears, 1u);
         ASSERT_GE(failed, 1u);  // the quit's clear is the call that hangs
         // The clear sent once more gets through: the supply is off and the
         // way out has nothing to report about it.
         EXPECT_EQ(clears, failed + 1) << "the lost clear sent once more, and that is all";
         EXPECT_EQ(h.bench().OutputCurrentA(), 0);
         const std::string log = h.Log();
         EXPECT_EQ(log.find("could not be cleared"), std::string::npos) << LastLine(log);
       }},
      // On the normal way out the quit's device clear is what switches
      // the current off: a clear the bus loses is sent once more ...
      {"AtTheQuitAClearLostOnceIsSentAgain", [] { return QuitWhileTheSupplyHangs(1); }, 0, false,
       nullptr, [](ProgramHarness& h) { AtExitTheLostClearIs(h, false); }},
      // ... and one that still fails is logged and shown before the farewell.
      {"AtTheQuitAClearLostTwiceIsReported", [] { return QuitWhileTheSupplyHangs(2); }, 0, false,
       nullptr, [](ProgramHarness& h) { AtExitTheLostClearIs(h, true); }},
  };
  return hangs;
}

class BusHang : public ::testing::TestWithParam<Hang> {};

TEST_P(BusHang, EndsSafeWithItsLines) {
  const Hang& c = GetParam();
  const std::unique_ptr<ProgramHarness> run = c.make();
  const RunOutcome out = run->Run();
  if (c.exit_code < 0) {
    ASSERT_EQ(out.kind, RunOutcome::TimeLimit) << out.at_ms << "\n" << run->sim().Screen();
  } else {
    ASSERT_EQ(out.kind, RunOutcome::Exited) << out.at_ms << " ms:\n" << run->sim().Screen();
    EXPECT_EQ(out.exit_code, c.exit_code);
  }
  const std::string log = run->Log();
  EXPECT_EQ(HasEvent(log, kHangLogged), c.hang_stop);
  if (c.hang_stop) {
    ASSERT_FALSE(run->sim().tones().empty());
    EXPECT_EQ(run->sim().tones().back().hz, 5000);
  }
  if (c.last_line != nullptr) {
    EXPECT_EQ(LastLine(log), c.last_line);
  }
  c.check(*run);
}

INSTANTIATE_TEST_SUITE_P(Program, BusHang, ::testing::ValuesIn(Hangs()),
                         [](const ::testing::TestParamInfo<Hang>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
