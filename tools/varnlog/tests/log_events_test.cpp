// What the controller's event lines say, from the logs it wrote itself at
// every way a run can end.
#include "varnlog/log_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "varnlog/measurements.h"

namespace varnlog {
namespace {

Log ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VARNLOG_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return ReadLog(in, {KeepRows::Which::None, 0});
}

// The event line that ended each measurement, and how it ended.
TEST(VarnlogEndings, EveryEndingTheControllerLogs) {
  const struct {
    const char* log;
    const char* end_event;
    EventKind kind;
    const char* end;
  } kCases[] = {
      {"endings/over_temperature.log",
       "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.",
       EventKind::SafetyStop, "over-temperature stop"},
      {"endings/hanging_bus.log", "Program hangs, probably caused by GPIB BUS Error",
       EventKind::SafetyStop, "stop on a hanging bus"},
      {"endings/no_cable_temperature.log",
       "No cable temperature for 125 s - Program aborted. Please check measurement setup.",
       EventKind::SafetyStop, "safety stop"},
      {"endings/sigterm.log", "Program stopped from outside - power supply cleared",
       EventKind::StopFromOutside, "stopped from outside (SIGTERM or SIGINT)"},
      {"endings/sigterm_supply_not_cleared.log",
       "Program stopped from outside - power supply could not be cleared!",
       EventKind::StopFromOutside,
       "stopped from outside (SIGTERM or SIGINT), power supply could not be cleared"},
      // The sweep ran to its end without a screen, then the program stopped.
      {"endings/terminal_lost_during_run.log", "Stoped because: finished measurement",
       EventKind::Finished, "finished"},
      {"endings/operator_stop_then_quit.log", "Measurement Stoped!", EventKind::OperatorStop,
       "stopped by the operator"},
      {"endings/zero_shunt_running.log", nullptr, EventKind::Other, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log);
    const Log log = ReadFixture(c.log);
    ASSERT_EQ(log.measurements.size(), 2u);
    const Measurement& m = log.measurements[1];
    const auto ending = std::find_if(m.events.begin(), m.events.end(), [](const Event& e) {
      return !MeaningOf(e.text).ending.empty();
    });
    EXPECT_EQ(m.end, c.end);
    if (!c.end_event) {
      EXPECT_EQ(ending, m.events.end());
      continue;
    }
    ASSERT_NE(ending, m.events.end());
    EXPECT_EQ(ending->text, c.end_event);
    EXPECT_EQ(MeaningOf(ending->text).kind, c.kind);
    EXPECT_TRUE(log.skipped.empty());
  }
}

TEST(VarnlogEndings, LogsWithoutAMeasurement) {
  for (const char* name : {"endings/terminal_lost_idle.log", "endings/no_gpib_config.log"}) {
    const Log log = ReadFixture(name);
    ASSERT_EQ(log.measurements.size(), 1u) << name;
    EXPECT_EQ(log.measurements[0].events.front().text, "Programmstart");
  }
  const Log idle = ReadFixture("endings/terminal_lost_idle.log");
  EXPECT_EQ(MeaningOf(idle.measurements[0].events.back().text).kind, EventKind::StopFromOutside);
}

TEST(VarnlogEvents, MeaningOfTheTexts) {
  const struct {
    const char* text;
    EventKind kind;
    bool not_cleared;
  } kCases[] = {
      {"Programmstart", EventKind::ProgramStart, false},
      {"User Mustermann startet a new Measurement! Date: 2026-12-21", EventKind::MeasurementStart,
       false},
      {"Setting new current to   0.50 A", EventKind::CurrentChange, false},
      {"Stoped because: finished measurement", EventKind::Finished, false},
      {"Measurement Stoped!", EventKind::OperatorStop, false},
      {"Programm verlassen", EventKind::ProgramEnd, false},
      {"Power supply could not be cleared at exit!", EventKind::Problem, true},
      {"Power supply could not be cleared yet - trying again", EventKind::Problem, false},
      {"Power supply cleared", EventKind::Other, false},
      {"Program stopped from outside - no instruments in use", EventKind::StopFromOutside, false},
      {"Software problem detected: parrallel access to gpib-interface! Delaying...",
       EventKind::Problem, false},
      {"Terminal lost - measurement goes on without a screen", EventKind::Other, false},
      {"Guard ended - program stopped, power supply cleared", EventKind::StopFromOutside, false},
      {"Program ended by signal 9 - power supply cleared by the guard", EventKind::StopFromOutside,
       false},
      {"Program ended by signal 9 - power supply could not be cleared by the guard!",
       EventKind::StopFromOutside, true},
      {"Program ended by signal 3", EventKind::StopFromOutside, false},
      {"Program ended with exit code 1 - power supply cleared by the guard",
       EventKind::StopFromOutside, false},
      {"Program frozen (no heartbeat for 28 s), ended by signal 9 - power supply cleared by the "
       "guard",
       EventKind::StopFromOutside, false},
      // A watchdog stop of a later version is still a safety stop.
      {"No cable temperature for 125 s - Program aborted. Please check measurement setup.",
       EventKind::SafetyStop, false},
      // What the operator typed never makes a stop.
      {"Neuer User: Program aborted", EventKind::Other, false},
      {"User Program hangs did not confirm Preview!", EventKind::Other, false},
      {"Extra file initiated as: C:\\VARN\\Program aborted could not be cleared.log",
       EventKind::Other, false},
      {"Programmstart!", EventKind::Other, false},
      {"Measurement Stoped! ", EventKind::Other, false},
  };
  for (const auto& c : kCases) {
    const EventMeaning meaning = MeaningOf(c.text);
    EXPECT_EQ(meaning.kind, c.kind) << c.text;
    EXPECT_EQ(meaning.supply_not_cleared, c.not_cleared) << c.text;
  }
}

TEST(VarnlogEvents, ChangedCurrent) {
  EXPECT_EQ(ChangedCurrent("Setting new current to   1.50 A"), 1.5);
  EXPECT_EQ(ChangedCurrent("Setting new current to  12.25 A"), 12.25);
  EXPECT_EQ(ChangedCurrent("Setting new current to   0.00 A"), 0.0);
  EXPECT_EQ(ChangedCurrent("Setting new current to   x A"), std::nullopt);
  EXPECT_EQ(ChangedCurrent("Setting new current to   1.50"), std::nullopt);
  EXPECT_EQ(ChangedCurrent("Step size current:  0.50 A"), std::nullopt);
}

}  // namespace
}  // namespace varnlog
