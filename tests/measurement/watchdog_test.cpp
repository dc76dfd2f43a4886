// The watchdog on the simulated timer against a small bench: the seconds
// of a measurement, a check every 14th callback with its lamp, and the two
// safety stops with the supply cleared, also from inside a hung bus call.
#include "measurement/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console/lights.h"
#include "core/real6.h"
#include "core/state.h"
#include "instruments/instruments.h"
#include "measurement/readout.h"
#include "measurement/tick_service.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"
#include "tests/support/scripted_bus.h"

namespace {

using bus_test::BusTest;
using platform::sim::ProgramExit;

const std::string kPrefix = "\xC4\x3E\xAF\x20";
const char kNotCleared[] = "Power supply not cleared yet";
const char kOverTemperatureShown[] =
    "Cable Temperature exeeded MaxTemp. Please check measurement setup.";
const char kOverTemperatureLogged[] =
    "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.";
const char kHangShown[] =
    "Program hangs, probably caused by GPIB BUS Error  - Program aborted for sefety "
    "reasons.Please check measurement setup.";
const char kHangLogged[] = "Program hangs, probably caused by GPIB BUS Error";

constexpr int kTicksPerCheck = 14 * 18;

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

class Watchdog : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    SetUpABenchInUse();
    Info.MaxCableTemperature = 80;
  }

  void Arm() {
    StartWatchdog();
    first_tick_ = sim().TicksDelivered();
  }
  // The virtual instant of the k-th check after arming (k from 1).
  int64_t CheckAtMs(int k) const {
    const int64_t index = first_tick_ + static_cast<int64_t>(k) * kTicksPerCheck - 1;
    return index * 10000000 / 182 / 1000;
  }
  void DelayUntil(int64_t at_ms) { platform::Delay(static_cast<int>(at_ms - sim().NowMs())); }

  // The instants at which the Caps Lock lamp came on.
  std::vector<int64_t> CapsLockOn() { return varn_test::CapsLockOn(sim()); }

  // Waits until the watchdog ends the program; a key answers the fatal screen.
  int RunUntilStopped(int limit_ms) {
    sim().Type(" ");
    try {
      platform::Delay(limit_ms);
    } catch (const ProgramExit& e) {
      return e.code;
    }
    return -1;
  }

  // An event line "seconds;hh:mm - text" with this text.
  bool LoggedEvent(const std::string& text) const {
    const std::string tail = " - " + text;
    for (const std::string& line : EventLogLines())
      if (line.size() > tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }

  // The last call that reached the supply was a device clear (its current off).
  bool SupplyLeftCleared() {
    const std::vector<std::string>& calls = script().calls;
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
      std::istringstream words(*call);
      std::string at, name, device;
      words >> at >> name >> device;
      if (device == "power") return name == "Clear";
    }
    return false;
  }

  int64_t first_tick_ = 0;
};

TEST_F(Watchdog, ACheckEveryFourteenthCallbackWithTheLampLitWhileItRuns) {
  Arm();
  DelayUntil(CheckAtMs(5) + 500);
  const std::vector<int64_t> on = CapsLockOn();
  ASSERT_EQ(on.size(), 5u);
  for (int k = 1; k <= 5; ++k)
    EXPECT_EQ(on[static_cast<size_t>(k - 1)], CheckAtMs(k)) << "check " << k;
  EXPECT_EQ(sim().GetLockState() & CapsLockLight, 0) << "off after each check";
  EXPECT_EQ(script().ReadsOf("prema1", "mo"), 5);
  EXPECT_EQ(State.TemperatureText, " 2.34500E+01");
  EXPECT_EQ(State.PresentCableTemperature, RoundToReal6(23.45L));
  EXPECT_EQ(State.HangCount, 0);
}

TEST_F(Watchdog, TheMeasurementClockRunsOnlyWhileAMeasurementRuns) {
  Arm();
  platform::Delay(30000);
  EXPECT_EQ(State.MeasurementTime, 0);
  EXPECT_GE(script().ReadsOf("prema1", "mo"), 2) << "the checks go on without a measurement";
  State.Running = true;
  State.Redraw = false;
  platform::Delay(30000);
  EXPECT_NEAR(State.MeasurementTime, 30, 1);
  EXPECT_TRUE(State.Redraw);
}

// Every second of the clock is counted once, over ten hours of checks
// (each holds the tick context for its temperature reading) with read-outs
// in between: at every look, the count is the whole seconds of the clock
// at the latest callback.
TEST_F(Watchdog, TenHoursOfMeasurementClockLoseNoSecondAndCountNoneTwice) {
  Arm();
  State.Running = true;  // the clock shows 08:00:00.5 or so: its next second is the first counted
  constexpr int64_t kLookMs = 20000;
  for (int64_t look = 1; look * kLookMs <= 10LL * 3600 * 1000; ++look) {
    if (look % 30 == 0) {
      Seconds reading_time = 0;
      ReadAllValues(reading_time);  // ReadBusy held for 12.4 s: the checks skip
    }
    DelayUntil(look * kLookMs);
    const int64_t callbacks = (sim().TicksDelivered() - first_tick_) / 18;
    const int64_t last_callback_us = (first_tick_ + callbacks * 18 - 1) * 10000000 / 182;
    ASSERT_EQ(State.MeasurementTime, last_callback_us / 1000000) << "at " << sim().NowMs() << " ms";
  }
  EXPECT_EQ(State.MeasurementTime, 35999);
  EXPECT_LE(State.HangCount, 1) << "at most the check during the last read-out";
  EXPECT_GT(script().ReadsOf("prema1", "mo"), 2500);
}

TEST_F(Watchdog, AtExactlyTheMaximumTheOverTemperatureStop) {
  Info.MaxCableTemperature = RoundToReal6(23.45L);
  Arm();
  EXPECT_EQ(RunUntilStopped(20000), 1);
  EXPECT_EQ(sim().NowMs() >= CheckAtMs(1), true);
  EXPECT_TRUE(SupplyLeftCleared()) << "the supply is cleared";
  EXPECT_GE(script().Count("Clear power"), 1);
  ASSERT_FALSE(sim().tones().empty());
  EXPECT_EQ(sim().tones().back().hz, 2500) << "the alarm is left on";
  EXPECT_EQ(sim().CurrentTone(), 2500);
  EXPECT_TRUE(LoggedEvent(kOverTemperatureLogged));
  EXPECT_EQ(Trimmed(sim().Row(1)), "fatal error! Programm aborted!");
  EXPECT_EQ(Trimmed(sim().Row(2)), kPrefix + kOverTemperatureShown);
  EXPECT_EQ(sim().Screen().find(kNotCleared), std::string::npos);
  EXPECT_FALSE(TickHookInstalled());
  // the check's reading, then the clear
  const std::vector<std::string>& calls = script().calls;
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].substr(calls[0].find(' ')), " Read prema1  2.34500E+01TC");
  EXPECT_EQ(calls[1].substr(calls[1].find(' ')), " Clear power");
}

TEST_F(Watchdog, JustBelowTheMaximumNoStop) {
  Info.MaxCableTemperature = RoundToReal6(23.4501L);
  Arm();
  platform::Delay(60000);
  EXPECT_EQ(script().Count("Clear power"), 0);
  EXPECT_TRUE(sim().tones().empty());
  EXPECT_TRUE(TickHookInstalled());
}

// A failed reading converts to 0, which is below any positive maximum.
TEST_F(Watchdog, AGarbledTemperatureDoesNotStop) {
  SetReading("mo", "#garbled####");
  Arm();
  platform::Delay(60000);
  EXPECT_EQ(State.PresentCableTemperature, 0);
  EXPECT_TRUE(TickHookInstalled());
}

TEST_F(Watchdog, EightBusyChecksAreNoHangTheNinthIs) {
  Arm();
  State.ReadBusy = true;
  DelayUntil(CheckAtMs(8) + 500);
  EXPECT_EQ(State.HangCount, 8);
  EXPECT_TRUE(TickHookInstalled());
  EXPECT_EQ(script().ReadsOf("prema1", "mo"), 0) << "a busy check reads nothing";
  EXPECT_EQ(RunUntilStopped(20000), 1);
  EXPECT_EQ(State.HangCount, 9);
  EXPECT_EQ(sim().CurrentTone(), 5000);
  EXPECT_TRUE(SupplyLeftCleared());
  EXPECT_TRUE(LoggedEvent(kHangLogged));
  EXPECT_EQ(Trimmed(sim().Row(1)), "fatal error! Programm aborted!");
  EXPECT_EQ(Trimmed(sim().Row(2) + sim().Row(3)), kPrefix + kHangShown);
}

TEST_F(Watchdog, OneClearCheckStartsTheHangCountAgain) {
  Arm();
  State.ReadBusy = true;
  DelayUntil(CheckAtMs(8) + 500);
  State.ReadBusy = false;
  DelayUntil(CheckAtMs(9) + 500);
  EXPECT_EQ(State.HangCount, 0);
  State.ReadBusy = true;
  DelayUntil(CheckAtMs(17) + 500);
  EXPECT_EQ(State.HangCount, 8);
  EXPECT_TRUE(TickHookInstalled());
  EXPECT_TRUE(sim().tones().empty());
}

// Missed read-outs made up one after the other hold ReadBusy at nearly
// every check for minutes. Each such check owes its temperature reading,
// which the main flow gives before the next read-out: no hang, and the
// over-temperature decision sees a fresh temperature every check period.
TEST_F(Watchdog, ReadOutsThatFollowOneAnotherAreNoHangAndOweTheirReadings) {
  Arm();
  State.CurrentlyWantedCurrent = 2;
  Seconds reading_time = 0;
  int read_outs = 0;
  while (sim().NowMs() < CheckAtMs(20)) {
    GiveOwedTemperature();
    ReadAllValues(reading_time);
    ++read_outs;
  }
  EXPECT_GE(read_outs, 20);
  EXPECT_GE(script().ReadsOf("prema1", "mo"), 19) << "every check's reading, owed or not";
  EXPECT_LE(State.HangCount, 1);
  EXPECT_LE(State.ChecksWithoutTemperature, 1);
  EXPECT_TRUE(TickHookInstalled());
  EXPECT_TRUE(sim().tones().empty());
  EXPECT_EQ(script().Count("Clear power"), 0);
}

// Read-outs back to back, without the main loop between them, with and
// without the extra temperatures: each one gives the watchdog the reading
// of a check that would fall due during its voltage drops or extra
// temperatures inside its own sequence, so the temperature comes every
// check period and nothing is a hang.
TEST_F(Watchdog, ReadOutsBackToBackGiveTheWatchdogItsReadingEveryCheckPeriod) {
  for (bool extra : {false, true}) {
    SCOPED_TRACE(extra ? "with the extra temperatures" : "without");
    State.CurrentlyWantedCurrent = 5;
    State.ExtraTemperatures = extra;
    Arm();
    const int64_t from_ms = sim().NowMs();
    const int reads_before = script().ReadsOf("prema1", "mo");
    Seconds reading_time = 0;
    while (sim().NowMs() < from_ms + 20 * 13846) ReadAllValues(reading_time);
    EXPECT_GE(script().ReadsOf("prema1", "mo") - reads_before, 20);
    EXPECT_LE(State.HangCount, 1);
    EXPECT_LE(State.ChecksWithoutTemperature, 1);
    EXPECT_TRUE(TickHookInstalled());
    EXPECT_TRUE(sim().tones().empty());
    EXPECT_EQ(script().Count("Clear power"), 0);
    StopWatchdog();
  }
}

// The main flow is inside a bus call that does not come back: the checks
// find the transfer in progress, the ninth stops the program, and the
// supply's clear goes out as soon as the bus is free, on the same stack.
TEST_F(Watchdog, AHangInsideABusCallStillClearsTheSupply) {
  Arm();
  DelayUntil(CheckAtMs(1) + 100);
  const int64_t free_at_ms = CheckAtMs(10) + 5000;
  script().hold_next_read_ms["prema1"] = static_cast<int>(free_at_ms - sim().NowMs());
  sim().Type(" ");
  ShortText text;
  EXPECT_THROW(
      {
        try {
          ReadTemperature(text);  // the main flow waits in this call
        } catch (const ProgramExit& e) {
          EXPECT_EQ(e.code, 1);
          throw;
        }
      },
      ProgramExit);
  EXPECT_EQ(State.HangCount, 9);
  EXPECT_EQ(CapsLockOn().back(), CheckAtMs(10));
  EXPECT_TRUE(SupplyLeftCleared());
  const std::string clear = std::to_string(free_at_ms) + " Clear power";
  EXPECT_NE(std::find(script().calls.begin(), script().calls.end(), clear), script().calls.end())
      << "the clear goes out the moment the call is over";
  EXPECT_EQ(script().Count("Clear power"), 1) << "one clear reaches the supply";
  EXPECT_EQ(sim().CurrentTone(), 5000);
  EXPECT_LE(sim().tones().back().at_ms, CheckAtMs(10) + 10) << "the alarm at the stop";
  EXPECT_NE(sim().Screen().find("Power supply cleared"), std::string::npos);
  EXPECT_TRUE(LoggedEvent(kHangLogged));
}

// When the call in progress outlasts the clear's wait (4 s) the clear
// cannot go out at once: the abort screen says so, the alarm is on
// meanwhile, and the clear is tried again (five times, 4 s apart) while the
// screen stands, and again at the end, until it goes out or the tries are
// used up: then the screen and the log say that it could not be cleared.
class WatchdogClearRetry : public Watchdog {
 protected:
  // The main flow's read hangs from the first check until this long after
  // the tenth, where the ninth busy check stops the program.
  void HangPastTheStop(int64_t past_stop_ms) {
    Arm();
    DelayUntil(CheckAtMs(1) + 100);
    script().hold_next_read_ms["prema1"] =
        static_cast<int>(CheckAtMs(10) + past_stop_ms - sim().NowMs());
    sim().Type(" ");
    ShortText text;
    EXPECT_THROW(ReadTemperature(text), ProgramExit);
    EXPECT_EQ(Trimmed(sim().Row(2) + sim().Row(3)), kPrefix + kHangShown);
    EXPECT_EQ(Trimmed(sim().Row(5)), "Power supply not cleared yet - trying again");
    EXPECT_LE(sim().tones().back().at_ms, CheckAtMs(10) + 10) << "the alarm came first";
    const std::vector<std::string> lines = EventLogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[lines.size() - 3].find(kHangLogged), std::string::npos);
    EXPECT_NE(lines[lines.size() - 2].find("Power supply could not be cleared yet - trying again"),
              std::string::npos);
  }
};

TEST_F(WatchdogClearRetry, AClearThatGoesOutLaterIsShownAndLoggedWhenItDid) {
  HangPastTheStop(10000);
  EXPECT_TRUE(SupplyLeftCleared());
  EXPECT_EQ(script().Count("Clear power"), 1) << "one clear reaches the supply";
  EXPECT_EQ(Trimmed(sim().Row(6)), "Power supply cleared");
  EXPECT_NE(EventLogLines().back().find("Power supply cleared"), std::string::npos);
}

// A call that keeps the bus for an hour: the screen keeps trying while
// nobody comes, and the clear goes out the moment the bus is free, long
// before anyone answers the screen.
TEST_F(WatchdogClearRetry, AClearKeptByAnHourLongHangGoesOutWhenTheBusIsFree) {
  const int64_t hang_ends_ms = CheckAtMs(10) + 3600 * 1000;
  HangPastTheStop(3600 * 1000);
  EXPECT_TRUE(SupplyLeftCleared());
  EXPECT_EQ(script().Count("Clear power"), 1) << "one clear reaches the supply";
  EXPECT_EQ(Trimmed(sim().Row(6)), "Power supply cleared");
  EXPECT_GE(sim().NowMs(), hang_ends_ms);
  EXPECT_LE(sim().NowMs(), hang_ends_ms + 10000);
  EXPECT_NE(EventLogLines().back().find("Power supply cleared"), std::string::npos);
}

// Someone answers the screen while the call still keeps the bus: the end
// goes on trying, and the clear that goes out a minute later is what the
// screen's last line tells when the program has ended, not "could not".
TEST_F(WatchdogClearRetry, AClearThatGoesOutAfterTheKeyIsTheScreensLastLine) {
  const int64_t key_ms = CheckAtMs(10) + 20000;
  const int64_t free_ms = CheckAtMs(10) + 60000;
  sim().TypeAt(key_ms, " ");
  HangPastTheStop(60000);
  EXPECT_GE(sim().NowMs(), free_ms) << "the end waited for the bus";
  EXPECT_TRUE(SupplyLeftCleared());
  std::vector<std::string> rows;
  for (int row = 5; row <= 25; ++row)
    if (!Trimmed(sim().Row(row)).empty()) rows.push_back(Trimmed(sim().Row(row)));
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "Power supply not cleared yet - trying again", "Power supply could not be cleared!",
                "Power supply not cleared yet - trying again", "Power supply cleared"}));
}

// The watchdog's own reading does not come back: the checks go on counting
// while it waits, the ninth finds it still in progress and stops the
// program from that wait point; the clear goes out once the bus is free.
TEST_F(Watchdog, ItsOwnReadingThatHangsIsAHang) {
  Arm();
  DelayUntil(CheckAtMs(1) - 100);
  script().hold_next_read_ms["prema1"] = 130 * 1000;  // the check's reading
  sim().Type(" ");
  EXPECT_THROW(platform::Delay(3600 * 1000), ProgramExit);
  EXPECT_TRUE(LoggedEvent(kHangLogged));
  ASSERT_FALSE(sim().tones().empty());
  EXPECT_EQ(sim().tones().back().hz, 5000);
  EXPECT_LE(sim().tones().back().at_ms, CheckAtMs(10) + 100);
  EXPECT_TRUE(SupplyLeftCleared()) << "cleared once the bus was free";
  EXPECT_EQ(script().Count("Clear power"), 1);
}

// The watchdog's own reading is slow but comes back within the hang bound:
// the seconds that pass while it waits count, none lost, and the reading
// it brings back clears the hang count.
TEST_F(Watchdog, TheMeasurementClockCountsTheSecondsOfASlowReadingOfItsOwn) {
  Arm();
  State.Running = true;
  DelayUntil(CheckAtMs(1) - 100);
  script().hold_next_read_ms["prema1"] = 60 * 1000;  // the check's reading
  const int reads_before = script().ReadsOf("prema1", "mo");
  DelayUntil(CheckAtMs(8) + 500);
  const int64_t callbacks = (sim().TicksDelivered() - first_tick_) / 18;
  const int64_t last_callback_us = (first_tick_ + callbacks * 18 - 1) * 10000000 / 182;
  EXPECT_EQ(State.MeasurementTime, last_callback_us / 1000000);
  EXPECT_GT(script().ReadsOf("prema1", "mo"), reads_before + 1) << "the checks read again after it";
  EXPECT_EQ(State.HangCount, 0);
  EXPECT_FALSE(LoggedEvent(kHangLogged));
}

TEST_F(Watchdog, AMaximumOfZeroIsAskedForBeforeTheHookIsInstalled) {
  Info.MaxCableTemperature = 0;
  sim().Type("j");  // the dialog's first answer, whatever it asks
  try {
    StartWatchdog();
  } catch (const platform::sim::KeysExhausted&) {
  }
  EXPECT_EQ(State.PresentCableTemperature, -1.0);
  ASSERT_FALSE(sim().KeyWaitScreens().empty());
  EXPECT_NE(sim().KeyWaitScreens().front().find("Is this the maximum temperature?"),
            std::string::npos);
}

}  // namespace
