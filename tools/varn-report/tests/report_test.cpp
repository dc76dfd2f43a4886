// The whole command on fixture logs: the CSV files compared with expected
// files, the listing, what goes to stderr, and a bad command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "report_fixtures.h"

namespace varn_report {
namespace {

using testing::Expected;
using testing::ExpectSameAsFile;
using testing::Fixture;
using testing::OutputDir;
using testing::ReadBytes;
using testing::RunTool;

constexpr const char* kPlots[] = {"heating-curve.svg", "resistance-temperature.svg",
                                  "power-current.svg"};

TEST(ReportCommand, CsvFilesOfEachFixture) {
  const struct {
    const char* log;
    const char* measurement;  // nullptr: the default, the last one
    const char* base;
  } kCases[] = {
      {"two_measurements.log", nullptr, "two_measurements-m2"},
      {"two_measurements.log", "1", "two_measurements-m1"},
      {"two_measurements.log", "0", "two_measurements-m0"},
      {"personal.log", nullptr, "personal-m1"},
      {"conversion_errors.log", nullptr, "conversion_errors-m1"},
      {"truncated.log", nullptr, "truncated-m1"},
      {"umlauts.log", nullptr, "umlauts-m1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base);
    const auto dir = OutputDir() / c.base;
    std::vector<std::string> args{Fixture(c.log).string(), "--output-dir", dir.string()};
    if (c.measurement) args.insert(args.end(), {"--measurement", c.measurement});
    const auto run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string base = c.base;
    ExpectSameAsFile(ReadBytes(dir / (base + "-data.csv")), base + "-data.csv");
    ExpectSameAsFile(ReadBytes(dir / (base + "-events.csv")), base + "-events.csv");
    for (const char* plot : kPlots) {
      const auto path = dir / (base + "-" + plot);
      EXPECT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_NE(run.out.find("wrote " + path.string() + "\n"), std::string::npos) << run.out;
    }
  }
}

TEST(ReportCommand, ListsTheMeasurements) {
  for (const char* name : {"two_measurements", "umlauts", "personal"}) {
    SCOPED_TRACE(name);
    const auto run = RunTool({"--list", Fixture(std::string(name) + ".log").string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ExpectSameAsFile(run.out, std::string(name) + "-list.txt");
  }
}

// Every ending the controller logs, from logs it wrote itself.
TEST(ReportCommand, ListsHowEachRunEnded) {
  const struct {
    std::string log;
    const char* end;
  } kCases[] = {
      {std::string(VARN_REPORT_EXAMPLE) + "/VARN.LOG", "  finished  "},
      {"endings/over_temperature.log", "  over-temperature stop  "},
      {"endings/hanging_bus.log", "  stop on a hanging bus  "},
      {"endings/no_cable_temperature.log", "  safety stop  "},
      {"endings/sigterm.log", "  stopped from outside (SIGTERM or SIGINT)  "},
      {"endings/sigterm_supply_not_cleared.log",
       "  stopped from outside (SIGTERM or SIGINT), power supply could not be cleared  "},
      {"endings/terminal_lost_during_run.log", "  finished  "},
      {"endings/operator_stop_then_quit.log", "  stopped by the operator  "},
      {"endings/zero_shunt_running.log", "  no end in the log  "},
  };
  for (const auto& c : kCases) {
    const std::string path =
        c.log.front() == '/' ? c.log : std::string(VARNLOG_FIXTURES) + "/" + c.log;
    const auto run = RunTool({"--list", path});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.end), std::string::npos) << c.log << "\n" << run.out;
  }
}

TEST(ReportCommand, ListsTheSettingsOfTheConfirmedStartSequence) {
  const auto dir = OutputDir();
  std::ofstream(dir / "VARN.LOG", std::ios::binary)
      << "0;08:01 - Will measure downwards\r\n"
         "0;08:01 - minimum current to be set:  9.00 A      maximum current to be set:  9.50 A\r\n"
         "0;08:02 - User Bo did not confirm Preview!\r\n"
         "0;08:02 - Will measure upwards\r\n"
         "0;08:02 - minimum current to be set:  -0.50 A      maximum current to be set: 12.25 A\r\n"
         "0;08:02 - Step size current:  0.25 A\r\n"
         "0;08:03 - Extra file initiated as: C:\\VARN\\bo.log\r\n"
         "0;08:03 - Environment temperature:  -21.50000 deg C\r\n"
         "0;08:03 - User Bo startet a new Measurement! Date: 2024-11-5\r\n";
  const auto run = RunTool({"--list", (dir / "VARN.LOG").string()});
  EXPECT_NE(run.out.find("  upwards, -0.50 A to 12.25 A in steps of 0.25 A, environment "
                         "-21.50000 °C, personal file C:\\VARN\\bo.log\n"),
            std::string::npos)
      << run.out;
}

// The log's column header names ten columns; a row with the five extra
// temperatures has thirteen values after its time: the CSV names them all.
TEST(ReportCommand, TheDataCsvNamesEveryField) {
  const auto dir = OutputDir();
  ASSERT_EQ(RunTool({std::string(VARN_REPORT_EXAMPLE) + "/VARN.LOG", "-o", dir.string()}).exit_code,
            0);
  std::istringstream csv(ReadBytes(dir / "VARN-m1-data.csv"));
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line,
            "time_s,cable_temp_c,wanted_current_a,current_by_powersupply_a,current_by_dmm_a,"
            "power_w,shunt_voltage_v,cable_voltage_v,resistance_ohm,extra_temp_1_c,"
            "extra_temp_2_c,extra_temp_3_c,extra_temp_4_c,extra_temp_5_c");
  size_t rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13) << line;
  }
  EXPECT_EQ(rows, 355u);
}

TEST(ReportCommand, ListWritesNoFiles) {
  const auto dir = OutputDir();
  const auto run =
      RunTool({"--list", "-o", dir.string(), Fixture("two_measurements.log").string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(ReportCommand, SkippedLinesAreReportedAndNeverFatal) {
  const auto run =
      RunTool({Fixture("truncated.log").string(), "--output-dir", OutputDir().string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "varn-report: truncated.log: 5 lines skipped:\n"
            "  line 10: no \";\" after a time stamp\n"
            "  line 11: data row with 4 fields (8 or 13 expected)\n"
            "  line 12: no time stamp in column 1\n"
            "  line 13: neither an event line nor a data row\n"
            "  line 15: cut off: no line end at the end of the file\n");
  EXPECT_NE(run.out.find("measurement 1: 3 data rows, 2 events"), std::string::npos);
}

TEST(ReportCommand, ManySkippedLinesAreCountedNotAllShown) {
  const auto dir = OutputDir();
  std::string log = "0;08:00 - User A startet a new Measurement! Date: 2024-1-1\r\n";
  for (int i = 0; i < 25; ++i) log += "noise\r\n";
  std::ofstream(dir / "noisy.log", std::ios::binary) << log;
  const auto run = RunTool({"--list", (dir / "noisy.log").string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("noisy.log: 25 lines skipped:\n  line 2: "), std::string::npos);
  EXPECT_NE(run.err.find("  line 21: "), std::string::npos);
  EXPECT_EQ(run.err.find("  line 22: "), std::string::npos);
  EXPECT_NE(run.err.find("  ... and 5 more\n"), std::string::npos);
  EXPECT_NE(run.err.find("unknown kind of file"), std::string::npos);
}

TEST(ReportCommand, CellsWithoutANumberAreCounted) {
  const auto run = RunTool({Fixture("conversion_errors.log").string(), "-o", OutputDir().string()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "varn-report: measurement 1: 6 cells hold no number and are left empty\n"
            "varn-report: measurement 1: 5 readings without a current by DMM (-1: is the shunt "
            "resistance 0?) left out of the current by DMM and of the power plot\n"
            "varn-report: measurement 1: 4 readings without a resistance (-1) left out of the "
            "resistance plot\n");
}

TEST(ReportCommand, BadCommandLines) {
  const std::string log = Fixture("two_measurements.log").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  } kCases[] = {
      {{}, 2, "varn-report: no file given\n"},
      {{"--bogus", log}, 2, "varn-report: unknown option --bogus\n"},
      {{log, "--measurement"}, 2, "varn-report: --measurement needs a value\n"},
      {{log, "-m", "two"},
       2,
       "varn-report: --measurement takes a number 0 or above, not \"two\"\n"},
      {{log, "-m", "-1"}, 2, "varn-report: --measurement takes a number 0 or above, not \"-1\"\n"},
      {{log, log}, 2, "varn-report: one file only, not also "},
      {{log, "-m", "3", "-o", "unused"},
       1,
       "varn-report: no measurement 3 in two_measurements.log; it holds measurements 1 to 2 (see "
       "--list)\n"},
      {{Fixture("missing.log").string()}, 1, "varn-report: cannot read "},
      {{Fixture("").string()}, 1, "varn-report: cannot read "},
  };
  for (const auto& c : kCases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.message;
    EXPECT_EQ(run.err.substr(0, std::string(c.message).size()), c.message);
    EXPECT_FALSE(std::filesystem::exists("unused"));
  }
  const auto help = RunTool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, kUsage);
}

TEST(ReportCommand, ALogWithoutMeasurements) {
  const auto dir = OutputDir();
  std::ofstream(dir / "VARN.LOG", std::ios::binary)
      << "Varnotherm         Log-Datei          x\r\n\r\n\r\n0;08:00 - Programmstart\r\n";
  const auto run = RunTool({(dir / "VARN.LOG").string(), "-o", (dir / "out").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "varn-report: no measurement in VARN.LOG\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  const auto list = RunTool({"--list", (dir / "VARN.LOG").string()});
  EXPECT_EQ(list.out, "VARN.LOG: event log, 0 measurements\n");
}

TEST(ReportCommand, AnOutputDirectoryThatCannotBeMade) {
  const auto dir = OutputDir();
  std::ofstream(dir / "a-file") << "x";
  const auto run =
      RunTool({Fixture("umlauts.log").string(), "-o", (dir / "a-file" / "sub").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("varn-report: cannot make "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace varn_report
