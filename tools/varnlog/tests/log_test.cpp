// Splitting a log into measurements: start events, the start sequence's
// settings, how a measurement ended, which rows are kept.
#include <gtest/gtest.h>

#include <sstream>

#include "varnlog/measurements.h"

namespace varnlog {
namespace {

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

Log Read(const std::string& text, KeepRows keep = {}) {
  std::istringstream in(text);
  return ReadLog(in, keep);
}

constexpr const char* kRow =
    ";;    20.00000; 1.00;1.0000; 1.00000000000000E+0000; "
    "5.00000000000000E-0001;  0.01000000;  0.50000000; "
    "5.00000000000000E-0001";

std::string Row(int time_s) { return std::to_string(time_s) + kRow; }

std::vector<std::string> Texts(const Measurement& m) {
  std::vector<std::string> texts;
  for (const Event& e : m.events) texts.push_back(e.text);
  return texts;
}

TEST(VarnlogReadLog, FileKindFromTheFirstLine) {
  const std::string header =
      "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
      "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
      "Resistance;";
  EXPECT_EQ(Read("Varnotherm         Log-Datei          x\r\n").kind, FileKind::EventLog);
  EXPECT_EQ(Read(header + "\r\n").kind, FileKind::PersonalFile);
  // A log whose head was lost is still read; its first line counts.
  const Log headless = Read(Row(34) + "\r\n");
  EXPECT_EQ(headless.kind, FileKind::Unknown);
  EXPECT_EQ(headless.measurements[0].row_count, 1u);
}

TEST(VarnlogReadLog, RowsBeforeTheFirstStartAreMeasurementZero) {
  const Log log = Read(Row(34) + "\r\n" + Row(64) + "\r\n" +
                       Lines({"70;10:00 - Stoped because: finished measurement",
                              "0;10:05 - User Ida startet a new Measurement! Date: 2024-1-2"}) +
                       Row(4) + "\r\n");
  ASSERT_EQ(log.measurements.size(), 2u);
  EXPECT_EQ(log.measurements[0].row_count, 2u);
  EXPECT_EQ(log.measurements[0].end, "");  // measurement 0 has no start, so no end either
  EXPECT_EQ(log.measurements[1].user, "Ida");
  EXPECT_EQ(log.measurements[1].row_count, 1u);
  EXPECT_EQ(ListedMeasurements(log).size(), 2u);
  EXPECT_EQ(FindMeasurement(log, std::nullopt)->number, 1);
  EXPECT_EQ(FindMeasurement(log, 0)->number, 0);
  EXPECT_EQ(FindMeasurement(log, 2), nullptr);
}

TEST(VarnlogReadLog, SettingsComeFromTheConfirmedStartSequence) {
  const Log log = Read(Lines({
      "0;08:00 - Programmstart",
      "0;08:01 - Will measure downwards",
      "0;08:01 - minimum current to be set:  9.00 A      maximum current to be set:  9.50 A",
      "0;08:01 - Step size current:  0.50 A",
      "0;08:02 - User Bo did not confirm Preview!",
      "0;08:02 - Will measure upwards",
      "0;08:02 - minimum current to be set:  -0.50 A      maximum current to be set: 12.25 A",
      "0;08:02 - Step size current:  0.25 A",
      "0;08:02 - New MeasureIntervall!",
      "0;08:03 - Software problem detected: parrallel access to gpib-interface! Delaying...",
      "0;08:03 - Extra file initiated as: C:\\VARN\\bo.log",
      "0;08:03 - Environment temperature:  -21.50000 deg C",
      "0;08:03 - User Bo startet a new Measurement! Date: 2024-11-5",
  }));
  ASSERT_EQ(log.measurements.size(), 2u);
  const Measurement& m = log.measurements[1];
  EXPECT_TRUE(m.settings.upwards);
  EXPECT_FALSE(m.settings.downwards);
  EXPECT_EQ(m.settings.minimum_a, "-0.50");
  EXPECT_EQ(m.settings.maximum_a, "12.25");
  EXPECT_EQ(m.settings.step_a, "0.25");
  EXPECT_EQ(m.settings.environment_c, "-21.50000");
  EXPECT_EQ(m.settings.personal_file, "C:\\VARN\\bo.log");
  EXPECT_EQ(m.user, "Bo");
  EXPECT_EQ(m.date, "2024-11-5");
  EXPECT_EQ(m.clock, "08:03");
  // The start sequence's events move with it; other events stay where they were.
  EXPECT_EQ(Texts(m), (std::vector<std::string>{
                          "Will measure upwards",
                          "minimum current to be set:  -0.50 A      maximum current to be set: "
                          "12.25 A",
                          "Step size current:  0.25 A",
                          "New MeasureIntervall!",
                          "Extra file initiated as: C:\\VARN\\bo.log",
                          "Environment temperature:  -21.50000 deg C",
                          "User Bo startet a new Measurement! Date: 2024-11-5",
                      }));
  EXPECT_EQ(Texts(log.measurements[0]).back(),
            "Software problem detected: parrallel access to gpib-interface! Delaying...");
}

TEST(VarnlogReadLog, StartEventsWithOddNames) {
  const struct {
    const char* text;
    bool start;
    const char* user;
    const char* date;
  } kCases[] = {
      {"User Bo startet a new Measurement! Date: 2024-11-5", true, "Bo", "2024-11-5"},
      {"User  startet a new Measurement! Date: 2024-1-1", true, "", "2024-1-1"},
      {"User A B C startet a new Measurement! Date: 2001-3-7", true, "A B C", "2001-3-7"},
      {"User Bo did not confirm Preview!", false, "", ""},
      {"Neuer User: Bo startet a new Measurement! Date: 2024-1-1", false, "", ""},
  };
  for (const auto& c : kCases) {
    const Log log = Read(std::string("0;08:00 - ") + c.text + "\r\n");
    ASSERT_EQ(log.measurements.size(), c.start ? 2u : 1u) << c.text;
    if (!c.start) continue;
    EXPECT_EQ(log.measurements[1].user, c.user);
    EXPECT_EQ(log.measurements[1].date, c.date);
  }
}

TEST(VarnlogReadLog, HowAMeasurementEnded) {
  const struct {
    const char* event;
    const char* end;
  } kCases[] = {
      {"Stoped because: finished measurement", "finished"},
      {"Measurement Stoped!", "stopped by the operator"},
      {"Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.",
       "over-temperature stop"},
      {"Program hangs, probably caused by GPIB BUS Error", "stop on a hanging bus"},
      {"Programm verlassen", "program ended during the measurement"},
      {"Programmstart", "program started again, no end logged"},
      {"Setting new current to   1.00 A", "program ended during the measurement"},  // not an end
  };
  for (const auto& c : kCases) {
    const Log log = Read(Lines({"0;08:00 - User Bo startet a new Measurement! Date: 2024-1-1"}) +
                         "9;08:01 - " + c.event + "\r\n" +
                         // a later end does not replace the first one
                         Lines({"9;08:02 - Programm verlassen"}));
    EXPECT_EQ(log.measurements[1].end, c.end) << c.event;
  }
}

// The log grows for ever: only the measurement reported keeps its rows.
TEST(VarnlogReadLog, OnlyTheChosenMeasurementKeepsItsRows) {
  const std::string text = Lines({"0;08:00 - User A startet a new Measurement! Date: 2024-1-1"}) +
                           Row(4) + "\r\n" + Row(34) + "\r\n" +
                           Lines({"0;09:00 - User B startet a new Measurement! Date: 2024-1-1"}) +
                           Row(4) + "\r\n";
  const struct {
    KeepRows keep;
    size_t rows_1, rows_2;
  } kCases[] = {
      {{KeepRows::Which::Last, 0}, 0, 1},
      {{KeepRows::Which::One, 1}, 2, 0},
      {{KeepRows::Which::All, 0}, 2, 1},
      {{KeepRows::Which::None, 0}, 0, 0},
  };
  for (const auto& c : kCases) {
    const Log log = Read(text, c.keep);
    EXPECT_EQ(log.measurements[1].rows.size(), c.rows_1);
    EXPECT_EQ(log.measurements[2].rows.size(), c.rows_2);
    EXPECT_EQ(log.measurements[1].row_count, 2u);  // counted whatever is kept
    EXPECT_EQ(log.measurements[2].row_count, 1u);
    EXPECT_EQ(log.measurements[1].last_row_time_s, 34);
  }
}

TEST(VarnlogReadLog, SkippedLinesAreCountedWithTheirLineNumbers) {
  const Log log = Read(
      Lines({"0;08:00 - User A startet a new Measurement! Date: 2024-1-1", "garbage", "4;;1;2"}) +
      Row(34) + "\r\n" + Row(64).substr(0, 40));
  ASSERT_EQ(log.skipped.size(), 3u);
  EXPECT_EQ(log.skipped[0].line_number, 2u);
  EXPECT_EQ(log.skipped[1].line_number, 3u);
  EXPECT_EQ(log.skipped[2].line_number, 5u);
  EXPECT_EQ(log.skipped[2].problem, "cut off: no line end at the end of the file");
  EXPECT_EQ(log.measurements[1].row_count, 1u);
}

TEST(VarnlogStartText, IsoDateAndClock) {
  Measurement m;
  m.number = 1;
  m.clock = "09:05";
  const struct {
    const char* date;
    const char* text;
  } kCases[] = {
      {"2001-3-7", "2001-03-07 09:05"}, {"2001-12-31", "2001-12-31 09:05"},
      {"2001-13-7", "2001-13-7 09:05"},  // no date: as logged
      {"soon", "soon 09:05"},           {"", "09:05"},
  };
  for (const auto& c : kCases) {
    m.date = c.date;
    EXPECT_EQ(StartText(m), c.text);
  }
}

}  // namespace
}  // namespace varnlog
