// Instruments that do not answer, or answer wrongly: each failure ends in
// its report and the caller goes on; the set-up runs every step and says
// false.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "tests/support/program_harness.h"
#include "tests/support/scripted_bus.h"

namespace bus_test {
namespace {

using Faults = BusTest;

TEST_F(Faults, SilentPowerSupplyFailsTheSetUpButTheMultimeterStepsStillRun) {
  const int64_t b = kBoxMs;
  script().Expect({
      InitBoard(0, "GPIB0"), BecomeController(0, "GPIB0", 1), Clear(0, "power").Returns(kTimeout),
      Write(0, "power", "Current 0").Returns(kTimeout),
      Write(b, "power", "Voltage 18.0").Returns(kTimeout),
      Write(2 * b, "power", "Voltage?").Returns(kTimeout),
      Read(3 * b, "power", "").Returns(kTimeout),
      // "IBRD failed", then no "18" in the empty answer: two boxes.
      Clear(5 * b, "prema1"), Write(5 * b, "prema1", "VDR3A0T5L1Q0S1"),
      Write(5 * b, "prema1", "ID?"), Read(5 * b, "prema1", "DVM6001/SC"),
      // No temperature read: the result is already false.
  });
  EXPECT_FALSE(InitInstruments());
  EXPECT_EQ(Now(), 5 * b);
  EXPECT_EQ(Boxes(), 5);
  ExpectShownInOrder({
      "   IBWRT failed while writing Current 0",
      "   IBERR=6 EABO <Op. aborted>",
      "   IBWRT failed while writing Voltage 18.0",
      "   IBWRT failed while writing Voltage?",
      "IBRD failed",
      "Could not set / read Voltage at POWER-Device!!",
  });
  EXPECT_EQ(Shown().find("DMM-Device"), std::string::npos);
  EXPECT_EQ(LastScannerCommand(), "");
  EXPECT_FALSE(GpibBusy());
  // A failed set-up still left the supply addressed: the end clears it.
  EXPECT_TRUE(InstrumentsSetUp());
}

TEST_F(Faults, BoardStepFailuresAreEachReportedAndTheRestRuns) {
  struct Case {
    Call failing;
    gpib::Result result;
    const char* message;
  };
  const Case cases[] = {
      {Call::InitBoard, {gpib::ERR, gpib::ENEB, 0}, "IBInit board failed"},
      {Call::BecomeController,
       {gpib::ERR, gpib::ESAC, 0},
       "IBCAC board (become active controler and assert ATN) failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ResetInstrumentsModule();
    const int64_t t0 = Now();
    const size_t shown = Shown().size();
    ExpectGoodSetUp(t0);
    // The failing step's box delays every step after it.
    const size_t failing = c.failing == Call::InitBoard ? 0 : 1;
    script().expected[failing].Returns(c.result);
    for (size_t i = failing + 1; i < script().expected.size(); ++i)
      script().expected[i].at_ms += kBoxMs;
    script().expected.resize(11);  // no temperature read after a failure
    EXPECT_FALSE(InitInstruments());
    script().ExpectAllDone();
    EXPECT_NE(Shown().find(c.message, shown), std::string::npos);
    // The temperature read of a good set-up does not come.
    EXPECT_EQ(LastScannerCommand(), "");
  }
}

TEST_F(Faults, AnswersToTheSetUpQuestions) {
  struct Case {
    std::string voltage;
    std::string identification;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"18.000", "DVM6001/SC", true, nullptr},
      {"+0.0180E+03", "PREMA DVM6001/SC V1.2", true, nullptr},  // "18" anywhere passes
      {"118.5", "xxDVM6001/SCxx", true, nullptr},
      {"+1.8000E+01", "DVM6001/SC", false, "Could not set / read Voltage at POWER-Device!!"},
      {"", "DVM6001/SC", false, "Could not set / read Voltage at POWER-Device!!"},
      {"18.000", "DVM6001/S", false, "Could not set / read DMM-Device!!"},
      {"18.000", "dvm6001/sc", false, "Could not set / read DMM-Device!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voltage + " / " + c.identification);
    ResetInstrumentsModule();
    const size_t shown = Shown().size();
    ExpectGoodSetUp();
    for (Exchange& e : script().expected) e.at_ms = -1;
    script().expected[6].bytes = c.voltage;
    script().expected[10].bytes = c.identification;
    if (!c.ok) script().expected.resize(11);  // no temperature read
    EXPECT_EQ(InitInstruments(), c.ok);
    script().ExpectAllDone();
    if (c.message != nullptr) {
      EXPECT_NE(Shown().find(c.message, shown), std::string::npos);
    }
    EXPECT_EQ(Shown().find("Could not", shown) != std::string::npos, !c.ok);
  }
}

TEST_F(Faults, MultimeterMissingFromTheConfiguration) {
  gpib::Config config = BenchConfig();
  config.devices.pop_back();
  InstallBus(config);
  script().Expect({
      InitBoard(-1, "GPIB0"),
      BecomeController(-1, "GPIB0", 1),
      Clear(-1, "power"),
      Write(-1, "power", "Current 0"),
      Write(-1, "power", "Voltage 18.0"),
      Write(-1, "power", "Voltage?"),
      Read(-1, "power", "18.000"),
  });
  EXPECT_FALSE(InitInstruments());
  EXPECT_LT(DmmDescriptor(), 0);
  ExpectShownInOrder({"IBFind(DMM) failed", "   IBWRT failed while writing VDR3A0T5L1Q0S1",
                      "   IBWRT failed while writing ID?", "IBRD failed",
                      "Could not set / read DMM-Device!!"});
}

TEST_F(Faults, TemperatureAnswersAreCheckedForTheCodeAtCharacter13) {
  const std::string reading = "+2.20000E+01";
  const std::string tail(50, 'k');
  struct Case {
    std::string reply;
    std::string text;
    bool reported;
  };
  const Case cases[] = {
      {reading + "TC", reading, false},
      {reading + "TCR1", reading, false},
      // More than 112 characters: those from the 113th on stay behind the reading.
      {reading + "TC" + std::string(98, '.') + tail, reading + tail, false},
      {reading + "VD", reading + "VD", true},
      {"+2.2000E+01TC", "+2.2000E+01TC", true},    // code at character 12
      {"TC2.20000E+1TC", "TC2.20000E+1TC", true},  // an earlier "TC" counts first
      {"garbled", "garbled", true},
  };
  SetUpInstruments();
  for (const Case& c : cases) {
    script().Expect({Read(-1, "prema1", c.reply)});
    const int before = Boxes();
    const size_t shown = Shown().size();
    ShortText text;
    ReadTemperature(text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Boxes() - before, c.reported ? 1 : 0) << c.reply;
    EXPECT_EQ(Shown().find("Could not read Temperature!!", shown) != std::string::npos, c.reported);
  }
}

TEST_F(Faults, FailedTemperatureReadIsShownTwice) {
  SetUpInstruments();
  script().Expect({Read(500, "prema1", "").Returns(kTimeout)});
  ShortText text = "old";
  ReadTemperature(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Boxes(), 2);
  ExpectShownInOrder({"IBRD failed", "Could not read Temperature!!"});
  EXPECT_EQ(Now(), 500 + 2 * kBoxMs);
}

TEST_F(Faults, EachFailingExtraTemperatureIsReportedOnceAndTheOthersAreRead) {
  SetUpInstruments();
  const int64_t t0 = Now();
  std::vector<Exchange> steps;
  int64_t t = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string input = std::string("m") + static_cast<char>('5' + i);
    steps.push_back(Write(t, "prema1", input));
    steps.push_back(Write(t, "prema1", "TCR1T1S0"));
    steps.push_back(Write(t + 110, "prema1", "T4S1"));
    steps.push_back(Read(t + 1110, "prema1", i == 2 ? "+3.00000E+01VD" : "+3.00000E+01TC"));
    t += 1110 + (i == 2 ? kBoxMs : 0);
  }
  script().Expect(steps, t0);
  std::array<ShortText, 5> texts;
  ReadExtraTemperatures(texts);
  EXPECT_EQ(texts[1], "+3.00000E+01");
  EXPECT_EQ(texts[2], "+3.00000E+01VD");
  EXPECT_EQ(texts[3], "+3.00000E+01");
  EXPECT_EQ(Boxes(), 1);
  EXPECT_NE(Shown().find("Could not read Extra Temperature!!"), std::string::npos);
}

TEST_F(Faults, VoltageDropsWithWrongAnswersAreReportedEach) {
  SetUpInstruments();
  const int64_t t0 = Now();
  script().Expect(
      {
          Write(0, "prema1", "m3"),
          Write(0, "prema1", "VDT1A1"),
          Write(2000, "prema1", "T5S1"),
          Read(7100, "prema1", "+1.23456E-01TC"),
          Write(7100 + kBoxMs, "prema1", "VDT1A0R1S0"),
          Write(7100 + kBoxMs, "prema1", "m1"),
          Write(7300 + kBoxMs, "prema1", "T5S1"),
          Read(12400 + kBoxMs, "prema1", "").Returns(kTimeout),
      },
      t0);
  ShortText cable, shunt;
  ReadVoltageDrops(cable, shunt);
  EXPECT_EQ(cable, "+1.23456E-01TC");
  EXPECT_EQ(shunt, "");
  ExpectShownInOrder({"Could not read Cable Voltage Drop!!", "IBRD failed",
                      "Could not read Shunt Voltage Drop!!"});
  EXPECT_EQ(Boxes(), 3);
}

// The adapter gone for a few seconds: the shunt's function and input
// commands fail, the trigger goes out again, and the multimeter, still on
// the cable input, answers the cable's reading. That is no shunt reading.
TEST_F(Faults, AShuntReadingAfterItsInputCommandFailedIsNotTheCablesReading) {
  SetUpInstruments();
  const gpib::Result lost{gpib::ERR, gpib::ENEB, 0};
  script().Expect({
      Write(-1, "prema1", "m3"),
      Write(-1, "prema1", "VDT1A1"),
      Write(-1, "prema1", "T5S1"),
      Read(-1, "prema1", "+3.08633E-01VD"),
      Write(-1, "prema1", "VDT1A0R1S0").Returns(lost),
      Write(-1, "prema1", "m1").Returns(lost),
      Write(-1, "prema1", "T5S1"),
      Read(-1, "prema1", "+3.08633E-01VD"),
  });
  ShortText cable, shunt;
  ReadVoltageDrops(cable, shunt);
  script().ExpectAllDone();
  EXPECT_EQ(cable, "+3.08633E-01");
  EXPECT_EQ(shunt, "");
  ExpectShownInOrder({"   IBWRT failed while writing VDT1A0R1S0",
                      "   IBWRT failed while writing m1", "Could not read Shunt Voltage Drop!!"});
  EXPECT_EQ(LastScannerCommand(), "");
}

// An unsolicited line in front of the answer, binary bytes, the adapter's
// end mark: none of it is an instrument's answer, and none reaches a text.
TEST_F(Faults, AnAnswerThatIsNotOneLineOfTextIsAFailedRead) {
  SetUpInstruments();
  const char* answers[] = {"18.9998\r\n1.000479", "1.0\n", "\x04", "1.0\x01", "1.0\xFF", "\r1.0"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    script().Expect({Write(-1, "power", "Measure:Current?"), Read(-1, "power", answer)});
    const size_t shown = Shown().size();
    ShortText text = "old";
    MeasureCurrent(text);
    script().ExpectAllDone();
    EXPECT_EQ(text, "");
    EXPECT_TRUE(LastTransferFailed());
    EXPECT_NE(Shown().find("IBRD answer is not one line of text", shown), std::string::npos);
  }
  // A carriage return before the final line feed stays an answer (it keeps it).
  script().Expect({Write(-1, "power", "Measure:Current?"), Read(-1, "power", "1.000479\r")});
  ShortText text;
  MeasureCurrent(text);
  EXPECT_EQ(text, "1.000479\r");
  EXPECT_FALSE(LastTransferFailed());
}

TEST_F(Faults, OverlongAnswerIsCutAndReported) {
  SetUpInstruments();
  // 300 bytes offered; one read takes at most 255 of them.
  script().Expect({Read(-1, "prema1", "+2.20000E+01TC" + std::string(286, 'x')).Raw()});
  ShortText text;
  ReadTemperature(text);
  EXPECT_EQ(text.size(), 254u - 100u);
  EXPECT_NE(Shown().find("IBRD String does not contain EOS Byte"), std::string::npos);
}

// Through the library's own configuration: GPIBDIR names an empty
// directory, and neither the program's nor the current one holds GPIB.CFG.
// The library's console line says all: no status box follows it for the
// calls that could only fail the same way, and the set-up names it as its
// cause.
TEST_F(Faults, MissingConfigurationIsTheOneMessage) {
  const std::string dir = varn_test::MakeDriveC(false);
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "GPIB.CFG"));
  ::setenv("GPIBDIR", dir.c_str(), 1);
  gpib::ResetLibrary();
  EXPECT_FALSE(InitInstruments());
  EXPECT_NE(Shown().find("Cannot find GPIB.CFG file."), std::string::npos);
  for (const char* box : {"IBFind(board) failed", "IBERR=", "IBFind(power) failed",
                          "Could not set / read DMM-Device!!"})
    EXPECT_EQ(Shown().find(box), std::string::npos) << box;
  EXPECT_EQ(InstrumentsSetUpFault(), "Cannot find GPIB.CFG file.");
  EXPECT_FALSE(SupplyMayCarryCurrent());
  EXPECT_EQ(LastScannerCommand(), "");
  ::unsetenv("GPIBDIR");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace bus_test
