// The conversation with the power supply and the multimeter, command by
// command with the virtual time of each: set-up, reads, current setting,
// release and the emergency clear.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "platform/clock.h"
#include "tests/support/scripted_bus.h"

namespace bus_test {
namespace {

using Sequences = BusTest;

TEST_F(Sequences, InitInstrumentsSetsUpBoardSupplyAndMultimeter) {
  ExpectGoodSetUp();
  EXPECT_FALSE(InstrumentsSetUp());
  EXPECT_TRUE(InitInstruments());
  EXPECT_EQ(Now(), 500);
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(LastScannerCommand(), "mo");
  EXPECT_FALSE(GpibBusy());
  EXPECT_TRUE(InstrumentsSetUp());
  // Three different descriptors, all found.
  EXPECT_GE(BoardDescriptor(), 0);
  EXPECT_GE(PowerSupplyDescriptor(), 0);
  EXPECT_GE(DmmDescriptor(), 0);
  EXPECT_NE(PowerSupplyDescriptor(), DmmDescriptor());
  EXPECT_NE(PowerSupplyDescriptor(), BoardDescriptor());
  // The board and device clears go out directly, not as transfers.
  const std::vector<bool> busy = {false, false, false, true, true, true, true,
                                  false, true,  true,  true, true, true, true};
  EXPECT_EQ(script().busy, busy);
}

TEST_F(Sequences, ReadTemperatureSelectsTheInputOnlyWhenItMust) {
  SetUpInstruments();
  // Right after the set-up the scanner stands on the temperature input.
  script().Expect({Read(500, "prema1", "+2.21000E+01TC")});
  ShortText text;
  ReadTemperature(text);
  EXPECT_EQ(text, "+2.21000E+01");
  EXPECT_EQ(Now(), 500);

  // After another input (the voltage drops leave the scanner on the shunt)
  // it is selected again, with its set-up and 500 ms.
  script().Expect({Write(500, "prema1", "m3"), Write(500, "prema1", "VDT1A1"),
                   Write(2500, "prema1", "T5S1"), Read(7600, "prema1", "+1.23456E-01VD"),
                   Write(7600, "prema1", "VDT1A0R1S0"), Write(7600, "prema1", "m1"),
                   Write(7800, "prema1", "T5S1"), Read(12900, "prema1", "+9.87654E-03VD"),
                   Write(12900, "prema1", "mo"), Write(12900, "prema1", "TCR1T3S0"),
                   Read(13400, "prema1", "+2.22000E+01TC"),
                   Read(13400, "prema1", "+2.23000E+01TC")});
  ShortText cable, shunt;
  ReadVoltageDrops(cable, shunt);
  EXPECT_EQ(LastScannerCommand(), "m1");
  ReadTemperature(text);
  EXPECT_EQ(text, "+2.22000E+01");
  EXPECT_EQ(LastScannerCommand(), "mo");
  ReadTemperature(text);  // the second call only reads
  EXPECT_EQ(text, "+2.23000E+01");
  EXPECT_EQ(Boxes(), 0);
}

TEST_F(Sequences, ReadVoltageDropsTakesAtLeast12400ms) {
  SetUpInstruments();
  const int64_t t0 = Now();
  script().Expect(
      {
          Write(0, "prema1", "m3"),
          Write(0, "prema1", "VDT1A1"),
          Write(2000, "prema1", "T5S1"),
          Read(7100, "prema1", "+1.23456E-01VD"),
          Write(7100, "prema1", "VDT1A0R1S0"),
          Write(7100, "prema1", "m1"),
          Write(7300, "prema1", "T5S1"),
          Read(12400, "prema1", "+9.87654E-03VD"),
      },
      t0);
  ShortText cable, shunt;
  ReadVoltageDrops(cable, shunt);
  EXPECT_EQ(cable, "+1.23456E-01");
  EXPECT_EQ(shunt, "+9.87654E-03");
  EXPECT_EQ(Now() - t0, 12400);
  EXPECT_EQ(LastScannerCommand(), "m1");
  EXPECT_EQ(Boxes(), 0);

  // The next temperature read selects its input again.
  script().Expect({Write(-1, "prema1", "mo"), Write(-1, "prema1", "TCR1T3S0"),
                   Read(-1, "prema1", "+2.20000E+01TC")});
  ShortText temperature;
  ReadTemperature(temperature);
}

TEST_F(Sequences, ReadExtraTemperaturesWalksInputs5To9) {
  SetUpInstruments();
  const int64_t t0 = Now();
  std::vector<Exchange> steps;
  for (int i = 0; i < 5; ++i) {
    const int64_t t = i * 1110;
    const std::string input = std::string("m") + static_cast<char>('5' + i);
    steps.push_back(Write(t, "prema1", input));
    steps.push_back(Write(t, "prema1", "TCR1T1S0"));
    steps.push_back(Write(t + 110, "prema1", "T4S1"));
    steps.push_back(Read(t + 1110, "prema1", "+3.0000" + std::to_string(i) + "E+01TC"));
  }
  script().Expect(steps, t0);
  std::array<ShortText, 5> texts;
  texts.fill("old");
  ReadExtraTemperatures(texts);
  EXPECT_EQ(Now() - t0, 5550);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(texts[i], "+3.0000" + std::to_string(i) + "E+01");
  EXPECT_EQ(LastScannerCommand(), "m9");
  EXPECT_EQ(Boxes(), 0);
}

TEST_F(Sequences, MeasureCurrentAsksTheSupplyAndKeepsItsAnswer) {
  SetUpInstruments();
  script().Expect({Write(500, "power", "Measure:Current?"), Read(500, "power", " 1.234 A")});
  ShortText text;
  MeasureCurrent(text);
  EXPECT_EQ(text, " 1.234 A");  // no check beyond the transfer's
  EXPECT_EQ(Boxes(), 0);
}

TEST_F(Sequences, SetCurrentSendsTwoDecimalsAndComparesTheReadBackExactly) {
  struct Case {
    double current;
    std::string command;
    std::string reply;
    bool reported;
  };
  const Case cases[] = {
      {0, "Current 0.00", "0.00", false},
      {0, "Current 0.00", " +0.000E+00", false},
      {1.5, "Current 1.50", "1.50", false},
      {-0.5, "Current -0.50", "-0.50", false},
      {12.25, "Current 12.25", "12.25", false},
      // The supply took 1.23, which is not the current asked for.
      {1.234, "Current 1.23", "1.23", true},
      {1.5, "Current 1.50", "1.49", true},
      {1.5, "Current 1.50", "1.50 A", true},  // trailing characters
      {1.5, "Current 1.50", "", true},        // an empty answer is no number
  };
  SetUpInstruments();
  for (const Case& c : cases) {
    script().Expect({Write(-1, "power", c.command), Write(-1, "power", "Current?"),
                     Read(-1, "power", c.reply)});
    const int before = Boxes();
    const size_t shown = Shown().size();
    SetCurrent(c.current);
    const std::string report = "Could not set >" + c.command + "< at POWER-Device!!";
    EXPECT_EQ(Boxes() - before, c.reported ? 1 : 0) << c.command << " / " << c.reply;
    EXPECT_EQ(Shown().find(report, shown) != std::string::npos, c.reported) << c.reply;
  }
}

TEST_F(Sequences, SetCurrentTimes) {
  SetUpInstruments();
  script().Expect({Write(500, "power", "Current 1.23"), Write(500, "power", "Current?"),
                   Read(500, "power", "1.23")});
  SetCurrent(1.234);
  // The report is the status box: its tone and 3 s.
  EXPECT_EQ(Now(), 500 + kBoxMs);
  ExpectShownInOrder({"Could not set >Current 1.23< at POWER-Device!!",
                      "   IBSTA=", "   IBERR=0 EDVR <DOS Error>", "Press key to continue or Wait"});
}

// The supply is not the release's: the program's end clears it before
// (ClearPowerSupply), and tries again as its policy says.
TEST_F(Sequences, ReleaseInstrumentsPutsTheMultimeterToLocalAndTheBoardToStandby) {
  SetUpInstruments();
  script().Expect({GoToLocal(500, "prema1"), GoToStandby(500, "GPIB0", 0)});
  ReleaseInstruments();
  EXPECT_EQ(script().busy, (std::vector<bool>{true, true}));
  EXPECT_FALSE(GpibBusy());
  EXPECT_FALSE(InstrumentsSetUp());
  EXPECT_EQ(Boxes(), 0);
}

TEST_F(Sequences, ReleaseReportsNothingWhenTheCallsFail) {
  SetUpInstruments();
  script().Expect({GoToLocal(-1, "prema1").Returns(kTimeout),
                   GoToStandby(-1, "GPIB0", 0).Returns({gpib::ERR, gpib::ENEB, 0})});
  ReleaseInstruments();
  EXPECT_EQ(Boxes(), 0);
  EXPECT_EQ(Now(), 500);
}

TEST_F(Sequences, ClearPowerSupplySendsTheDeviceClear) {
  SetUpInstruments();
  script().Expect({Clear(500, "power")});
  ClearPowerSupply();
  EXPECT_EQ(script().busy, (std::vector<bool>{true}));
  EXPECT_FALSE(GpibBusy());
  EXPECT_TRUE(PowerSupplyCleared());
  EXPECT_EQ(Boxes(), 0);
  // Still set up: only the release ends that.
  EXPECT_TRUE(InstrumentsSetUp());
}

TEST_F(Sequences, ACurrentMayFlowUntilAClearWentOut) {
  EXPECT_FALSE(SupplyMayCarryCurrent());
  SetUpInstruments();
  EXPECT_TRUE(SupplyMayCarryCurrent());
  script().Expect({Clear(500, "power")});
  ClearPowerSupply();
  EXPECT_FALSE(SupplyMayCarryCurrent());
}

// A safety stop that comes from a tick while the main flow is inside a bus
// call: the clear waits for the call to return, at most the bus timeout.
int64_t stop_at_ms = 0;
bool stopped = false;
platform::TickHandler platform_tick = nullptr;
void SafetyStopAtItsTime() {
  if (!stopped && platform::MonotonicMs() >= stop_at_ms) {
    stopped = true;
    ClearPowerSupply();
  }
  platform_tick();
}

void ArmSafetyStop(int64_t at_ms) {
  stop_at_ms = at_ms;
  stopped = false;
  platform_tick = platform::GetTickHandler();
  platform::SetTickHandler(&SafetyStopAtItsTime);
}

TEST_F(Sequences, EmergencyClearGoesOutWhenTheHangingCallReturns) {
  SetUpInstruments();
  const int64_t t0 = Now();
  ArmSafetyStop(t0 + 1000);
  // Within the clear's bound: the longer instrument timeout (3 s) and 1 s.
  script().Expect({Read(t0, "prema1", "+2.20000E+01TC").Taking(3500), Clear(t0 + 3500, "power")});
  ShortText text;
  ReadTemperature(text);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(PowerSupplyCleared());
  EXPECT_EQ(script().busy, (std::vector<bool>{true, true}));
  // The call in progress still delivers its answer.
  EXPECT_EQ(text, "+2.20000E+01");
  EXPECT_FALSE(GpibBusy());
}

TEST_F(Sequences, EmergencyClearThatCannotGoOutIsKnown) {
  SetUpInstruments();
  const int64_t t0 = Now();
  ArmSafetyStop(t0 + 1000);
  // The call hangs far longer than any bus timeout.
  script().Expect({Read(t0, "prema1", "+2.20000E+01TC").Taking(60000)});
  ShortText text;
  ReadTemperature(text);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(PowerSupplyCleared());
}

}  // namespace
}  // namespace bus_test
