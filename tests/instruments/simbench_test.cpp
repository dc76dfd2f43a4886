// The instrument sequences against the simulated bench: the exact
// conversation with virtual times, the readings it gives back, and its
// faults. Every bus call keeps the bus 1 ms here.
#include "simbench/simbench.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/module_reset.h"
#include "core/number_text.h"
#include "gpib/gpib.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"
#include "tests/support/scripted_bus.h"

namespace {

using gpib::simbench::Bench;
using gpib::simbench::Op;

const char* OpName(Op op) {
  switch (op) {
    case Op::InitBoard:
      return "InitBoard";
    case Op::BecomeController:
      return "BecomeController";
    case Op::Clear:
      return "Clear";
    case Op::Write:
      return "Write";
    case Op::Read:
      return "Read";
    case Op::GoToLocal:
      return "GoToLocal";
    case Op::GoToStandby:
      return "GoToStandby";
  }
  return "?";
}

class OnTheBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllModules();
    gpib::simbench::KeepTransfers(true);
    drive_c_ = varn_test::MakeDriveC();
    platform::sim::Options options;
    options.drive_c = drive_c_;
    options.record_transcript = true;
    sim_ = std::make_unique<platform::sim::SimPlatform>(options);
    gpib::simbench::Options bench;
    bench.call_us = 1000;
    bench.byte_us = 0;
    Install(bench);
  }
  void TearDown() override {
    gpib::ResetLibrary();
    platform::SetTickHandler(nullptr);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(drive_c_, ignored);
  }
  void Install(const gpib::simbench::Options& options) {
    auto made = std::make_unique<Bench>(options);
    bench_ = made.get();
    gpib::InstallForTesting(bus_test::BenchConfig(), std::move(made));
  }
  Bench& bench() { return *bench_; }
  int64_t Now() const { return sim_->NowMs(); }
  const std::string& Shown() const { return sim_->Transcript(); }
  bool WasShown(const std::string& text) const { return Shown().find(text) != std::string::npos; }

  // What the bench received since the last call, one line per call, times
  // from t0: "12 Write prema1 TCR1T3S0"; reads without their answer.
  std::vector<std::string> Conversation(int64_t t0) {
    std::vector<std::string> lines;
    for (const gpib::simbench::Received& r : bench().received()) {
      std::string line = std::to_string(r.at_ms - t0) + " " + OpName(r.op) + " " + r.device;
      if (r.op == Op::Write) line += " " + r.text;
      lines.push_back(line);
    }
    bench().ClearReceived();
    return lines;
  }

  void SetUpInstruments() {
    ASSERT_TRUE(InitInstruments());
    bench().ClearReceived();
  }

  static double Number(const ShortText& text) {
    double value = 0;
    EXPECT_TRUE(TextToNumber(text, value)) << text;
    return value;
  }

 private:
  std::string drive_c_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
  Bench* bench_ = nullptr;
};

TEST_F(OnTheBench, InitInstrumentsConversation) {
  EXPECT_TRUE(InitInstruments());
  const std::vector<std::string> expected = {
      "0 InitBoard GPIB0",
      "1 BecomeController GPIB0",
      "2 Clear power",
      "3 Write power Current 0",
      "4 Write power Voltage 18.0",
      "5 Write power Voltage?",
      "6 Read power",
      "7 Clear prema1",
      "8 Write prema1 VDR3A0T5L1Q0S1",
      "9 Write prema1 ID?",
      "10 Read prema1",
      "11 Write prema1 mo",
      "12 Write prema1 TCR1T3S0",
      "513 Read prema1",
  };
  EXPECT_EQ(Conversation(0), expected);
  EXPECT_EQ(Now(), 514);
  EXPECT_FALSE(WasShown("Press key to continue or Wait"));
  EXPECT_EQ(bench().Channel(), "mo");
  EXPECT_EQ(bench().VoltageSettingV(), 18.0);
  EXPECT_EQ(bench().SetCurrentA(), 0.0);
}

TEST_F(OnTheBench, ReadOutConversationAndItsReadings) {
  SetUpInstruments();
  SetCurrent(2.0);
  EXPECT_EQ(bench().SetCurrentA(), 2.0);
  bench().ClearReceived();
  const int64_t t0 = Now();
  ShortText current, cable, shunt, temperature;
  std::array<ShortText, 5> extra;
  MeasureCurrent(current);
  ReadVoltageDrops(cable, shunt);
  ReadExtraTemperatures(extra);
  ReadTemperature(temperature);
  const std::vector<std::string> expected = {
      "0 Write power Measure:Current?",
      "1 Read power",
      "2 Write prema1 m3",
      "3 Write prema1 VDT1A1",
      "2004 Write prema1 T5S1",
      "7105 Read prema1",
      "7106 Write prema1 VDT1A0R1S0",
      "7107 Write prema1 m1",
      "7308 Write prema1 T5S1",
      "12409 Read prema1",
      "12410 Write prema1 m5",
      "12411 Write prema1 TCR1T1S0",
      "12522 Write prema1 T4S1",
      "13523 Read prema1",
      "13524 Write prema1 m6",
      "13525 Write prema1 TCR1T1S0",
      "13636 Write prema1 T4S1",
      "14637 Read prema1",
      "14638 Write prema1 m7",
      "14639 Write prema1 TCR1T1S0",
      "14750 Write prema1 T4S1",
      "15751 Read prema1",
      "15752 Write prema1 m8",
      "15753 Write prema1 TCR1T1S0",
      "15864 Write prema1 T4S1",
      "16865 Read prema1",
      "16866 Write prema1 m9",
      "16867 Write prema1 TCR1T1S0",
      "16978 Write prema1 T4S1",
      "17979 Read prema1",
      "17980 Write prema1 mo",
      "17981 Write prema1 TCR1T3S0",
      "18482 Read prema1",
  };
  EXPECT_EQ(Conversation(t0), expected);
  EXPECT_FALSE(WasShown("Press key to continue or Wait"));
  // The waits are long enough for every reading to settle: each one is
  // fresh and fits the bench.
  const double amps = Number(current);
  EXPECT_NEAR(amps, 2.0, 0.001);
  EXPECT_EQ(shunt.size(), 12u);
  EXPECT_NEAR(Number(shunt), 2.0 * 0.01, 1e-4);
  const double ohms = Number(cable) / 2.0;
  EXPECT_NEAR(ohms, bench().CableResistanceOhm(), 0.002);
  EXPECT_NEAR(Number(temperature), bench().CableTemperatureC(), 0.1);
  for (const ShortText& t : extra) {
    EXPECT_EQ(t.size(), 12u);
    EXPECT_GT(Number(t), 19.0);
  }
}

// An emergency clear waits for a call in progress as long as the longer of
// the two instruments' timeouts allows and a second more, within 2 s and
// 60 s: the bound follows the configuration, the supply's and the
// multimeter's alike.
TEST_F(OnTheBench, TheEmergencyClearsBoundFollowsTheLongerTimeout) {
  struct Case {
    int psu_ms, dmm_ms, bound_ms;
  };
  const Case cases[] = {{3000, 250, 4000},  {1500, 10000, 11000}, {300, 500, 2000},
                        {1000, 1000, 2000}, {59000, 100, 60000},  {1000000, 300, 60000}};
  for (const Case& c : cases) {
    gpib::ResetLibrary();
    ResetInstrumentsModule();
    gpib::Config config = bus_test::BenchConfig();
    for (gpib::DeviceConfig& device : config.devices) {
      if (device.name == "power") device.timeout_ms = c.psu_ms;
      if (device.name == "prema1") device.timeout_ms = c.dmm_ms;
    }
    gpib::InstallForTesting(std::move(config), std::make_unique<Bench>(gpib::simbench::Options{}));
    ASSERT_TRUE(InitInstruments()) << Shown();
    EXPECT_EQ(EmergencyClearBoundMs(), c.bound_ms) << c.psu_ms << " / " << c.dmm_ms;
  }
}

TEST_F(OnTheBench, SetCurrentAsTheSupplyTakesIt) {
  SetUpInstruments();
  SetCurrent(1.5);
  EXPECT_EQ(bench().SetCurrentA(), 1.5);
  EXPECT_FALSE(WasShown("Could not set"));
  SetCurrent(1.234);
  EXPECT_DOUBLE_EQ(bench().SetCurrentA(), 1.23);
  EXPECT_TRUE(WasShown("Could not set >Current 1.23< at POWER-Device!!"));
  SetCurrent(0);
  EXPECT_EQ(bench().SetCurrentA(), 0.0);
  EXPECT_EQ(bench().Commands("power"),
            (std::vector<std::string>{"Current 1.50", "Current?", "Current 1.23", "Current?",
                                      "Current 0.00", "Current?"}));
}

TEST_F(OnTheBench, SupplyThatRoundsOrRefusesIsReported) {
  SetUpInstruments();
  bench().faults().psu_rounds_to_a = 0.1;
  SetCurrent(1.25);
  EXPECT_TRUE(WasShown("Could not set >Current 1.25< at POWER-Device!!"));
  bench().faults().psu_rounds_to_a = 0;
  bench().faults().psu_refuses = true;
  SetCurrent(2.0);
  EXPECT_TRUE(WasShown("Could not set >Current 2.00< at POWER-Device!!"));
}

TEST_F(OnTheBench, ReleaseAndClear) {
  SetUpInstruments();
  SetCurrent(2.0);
  bench().ClearReceived();
  const int64_t t0 = Now();
  ClearPowerSupply();
  EXPECT_TRUE(PowerSupplyCleared());
  EXPECT_EQ(bench().SetCurrentA(), 0.0);
  ReleaseInstruments();
  EXPECT_EQ(Conversation(t0), (std::vector<std::string>{"0 Clear power", "1 GoToLocal prema1",
                                                        "2 GoToStandby GPIB0"}));
  EXPECT_FALSE(InstrumentsSetUp());
}

// The safety stop comes from a tick while the main flow waits inside a
// read that hangs: the clear goes out when that call returns.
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

TEST_F(OnTheBench, ClearPowerSupplyWhileABusCallHangs) {
  SetUpInstruments();
  SetCurrent(2.0);
  bench().ClearReceived();
  const int64_t t0 = Now();
  bench().faults().hang_ms = 3500;  // within the clear's bound of 4 s
  bench().faults().hang_at_ms = t0;
  bench().faults().hang_on = gpib::simbench::Instrument::Multimeter;
  stop_at_ms = t0 + 1000;
  stopped = false;
  platform_tick = platform::GetTickHandler();
  platform::SetTickHandler(&SafetyStopAtItsTime);
  ShortText temperature;
  ReadTemperature(temperature);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(PowerSupplyCleared());
  EXPECT_EQ(bench().SetCurrentA(), 0.0);
  const std::vector<std::string> conversation = Conversation(t0);
  ASSERT_GE(conversation.size(), 2u);
  // The clear is recorded when it went out, 3.5 s on, before the hung read returned.
  EXPECT_EQ(conversation[0], "3500 Clear power");
  EXPECT_EQ(conversation[1], "0 Read prema1");
  EXPECT_TRUE(WasShown("IBRD failed"));
}

TEST_F(OnTheBench, HangLongerThanTheBusTimeoutLeavesTheClearUnsent) {
  SetUpInstruments();
  SetCurrent(2.0);
  const int64_t t0 = Now();
  bench().faults().hang_ms = 200000;
  bench().faults().hang_at_ms = t0;
  bench().faults().hang_on = gpib::simbench::Instrument::Multimeter;
  stop_at_ms = t0 + 1000;
  stopped = false;
  platform_tick = platform::GetTickHandler();
  platform::SetTickHandler(&SafetyStopAtItsTime);
  ShortText temperature;
  ReadTemperature(temperature);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(PowerSupplyCleared());
  EXPECT_EQ(bench().SetCurrentA(), 2.0);
}

TEST_F(OnTheBench, SupplyNotOnTheBusFailsTheSetUp) {
  bench().faults().psu.absent = true;
  EXPECT_FALSE(InitInstruments());
  for (const char* text :
       {"   IBWRT failed while writing Current 0", "   IBWRT failed while writing Voltage 18.0",
        "   IBWRT failed while writing Voltage?", "IBRD failed",
        "Could not set / read Voltage at POWER-Device!!", "   IBERR=2 ENOL <No Listener>"})
    EXPECT_TRUE(WasShown(text)) << text;
  // The multimeter steps still run; no temperature read follows.
  EXPECT_EQ(bench().Commands("prema1"), (std::vector<std::string>{"VDR3A0T5L1Q0S1", "ID?"}));
  EXPECT_FALSE(WasShown("DMM-Device"));
}

TEST_F(OnTheBench, SilentSupplyTakesCommandsButItsAnswerTimesOut) {
  bench().faults().psu.silent = true;
  const int64_t t0 = Now();
  EXPECT_FALSE(InitInstruments());
  EXPECT_TRUE(WasShown("IBRD failed"));
  EXPECT_TRUE(WasShown("Could not set / read Voltage at POWER-Device!!"));
  EXPECT_FALSE(WasShown("IBWRT failed"));
  // The read waits the configured 3 s, then two boxes of 3.05 s.
  EXPECT_GE(Now() - t0, 3000 + 2 * bus_test::kBoxMs);
  EXPECT_EQ(bench().Commands("prema1"), (std::vector<std::string>{"VDR3A0T5L1Q0S1", "ID?"}));
}

TEST_F(OnTheBench, WrongIdentificationFailsTheSetUp) {
  bench().faults().wrong_identity = true;
  EXPECT_FALSE(InitInstruments());
  EXPECT_TRUE(WasShown("Could not set / read DMM-Device!!"));
  EXPECT_EQ(bench().Channel(), "");
}

TEST_F(OnTheBench, DamagedMultimeterAnswersAreReportedNeverTrusted) {
  SetUpInstruments();
  struct Case {
    void (*fault)(gpib::simbench::Faults&);
    const char* report;
  };
  const Case cases[] = {
      {[](gpib::simbench::Faults& f) { f.dmm.no_end_byte = true; },
       "IBRD String does not contain EOS Byte"},
      {[](gpib::simbench::Faults& f) { f.dmm.overlong = true; },
       "IBRD String does not contain EOS Byte"},
      {[](gpib::simbench::Faults& f) { f.dmm.silent = true; }, "IBRD failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    bench().faults() = gpib::simbench::Faults{};
    c.fault(bench().faults());
    const size_t shown = Shown().size();
    ShortText text;
    ReadTemperature(text);
    EXPECT_NE(Shown().find(c.report, shown), std::string::npos);
    EXPECT_LE(text.size(), 254u);
    std::array<ShortText, 5> extra;
    ReadExtraTemperatures(extra);
    ShortText cable, shunt;
    ReadVoltageDrops(cable, shunt);
    EXPECT_LE(cable.size(), 254u);
  }
}

// A garbled answer may keep its code at character 13: then only the
// reading is damaged, and it is no number.
TEST_F(OnTheBench, GarbledReadingIsReportedOrNoNumber) {
  SetUpInstruments();
  bench().faults().dmm.garbled = true;
  for (int i = 0; i < 20; ++i) {
    const size_t shown = Shown().size();
    ShortText text;
    ReadTemperature(text);
    const bool reported = Shown().find("Could not read Temperature!!", shown) != std::string::npos;
    double value = 0;
    if (!reported) {
      EXPECT_EQ(text.size(), 12u);
      EXPECT_FALSE(TextToNumber(text, value)) << text;
    }
  }
}

// A command that chooses what a read returns and fails on the bus leaves
// the instrument where it was: the reading after it is a failed reading,
// never the other input's value.
TEST_F(OnTheBench, AReadingWhosePreparingCommandFailedIsAFailedReading) {
  struct Case {
    const char* lost;
    bool cable_good, shunt_good;
    const char* report;
  };
  const Case cases[] = {
      {"m3", false, true, "Could not read Cable Voltage Drop!!"},
      {"VDT1A1", false, true, "Could not read Cable Voltage Drop!!"},
      {"T5S1", false, false, "Could not read Shunt Voltage Drop!!"},
      {"VDT1A0R1S0", true, false, "Could not read Shunt Voltage Drop!!"},
      {"m1", true, false, "Could not read Shunt Voltage Drop!!"},
  };
  SetUpInstruments();
  SetCurrent(2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lost);
    bench().faults().lose_write = c.lost;
    const size_t shown = Shown().size();
    ShortText cable = "old", shunt = "old";
    ReadVoltageDrops(cable, shunt);
    EXPECT_EQ(cable.empty(), !c.cable_good) << cable;
    EXPECT_EQ(shunt.empty(), !c.shunt_good) << shunt;
    if (c.shunt_good) {
      EXPECT_NEAR(Number(shunt), 2.0 * 0.01, 1e-4);
    }
    if (c.cable_good) {
      EXPECT_NEAR(Number(cable) / 2.0, bench().CableResistanceOhm(), 0.002);
    }
    EXPECT_NE(Shown().find(c.report, shown), std::string::npos);
  }

  // The temperature input not selected: no temperature, and the next
  // reading selects it again instead of trusting the scanner.
  bench().faults().lose_write = "mo";
  ShortText temperature = "old";
  ReadTemperature(temperature);
  EXPECT_EQ(temperature, "");
  EXPECT_EQ(LastScannerCommand(), "");
  EXPECT_TRUE(WasShown("Could not read Temperature!!"));
  bench().faults().lose_write.clear();
  bench().ClearReceived();
  ReadTemperature(temperature);
  EXPECT_EQ(bench().Commands("prema1"), (std::vector<std::string>{"mo", "TCR1T3S0"}));
  EXPECT_NEAR(Number(temperature), bench().CableTemperatureC(), 0.1);

  // One extra input not selected: that one alone is missing.
  bench().faults().lose_write = "m7";
  std::array<ShortText, 5> extra;
  ReadExtraTemperatures(extra);
  for (size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(extra[i].empty(), i == 2) << i;

  // The supply's answer to a query that did not go out is not its current.
  bench().faults().lose_write = "Measure:Current?";
  ShortText current = "old";
  MeasureCurrent(current);
  EXPECT_EQ(current, "");
}

// The program's own start against the bench named in GPIB.CFG: the set-up
// conversation comes first; the configured device timeouts apply.
TEST(OnTheBenchFromConfig, SetUpThroughGpibCfg) {
  varn_test::ProgramHarness h;
  h.WriteGpibConfig(
      "GPIB.CFG 1\n"
      "backend simbench\n"
      "board GPIB0 index 0\n"
      "device power board GPIB0 pad 5 timeout_ms 3000\n"
      "device prema1 board GPIB0 pad 7 timeout_ms 3000\n"
      "sim.bus.call_us 1000\n"
      "sim.bus.byte_us 0\n");
  h.sim();
  ASSERT_TRUE(InitInstruments());
  ASSERT_NE(gpib::simbench::Active(), nullptr);
  EXPECT_EQ(gpib::simbench::Active()->Commands("power"),
            (std::vector<std::string>{"Current 0", "Voltage 18.0", "Voltage?"}));
  EXPECT_EQ(gpib::simbench::Active()->Commands("prema1"),
            (std::vector<std::string>{"VDR3A0T5L1Q0S1", "ID?", "mo", "TCR1T3S0"}));
  EXPECT_EQ(h.sim().NowMs(), 514);
  gpib::ResetLibrary();
}

}  // namespace

namespace {

std::vector<std::string> FieldsOf(const std::string& row) {
  std::vector<std::string> fields(1);
  for (char c : row) {
    if (c == ';')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  return fields;
}

// The whole program measuring on a bench whose scanner never gets the
// shunt input: every row says that the shunt reading failed, none carries
// the cable's voltage drop in the shunt's column.
TEST(OnTheBenchProgram, AShuntInputThatIsNeverSelectedGivesNoShuntReading) {
  varn_test::ProgramHarness h;
  h.UseBench("sim.fault.lose_write m1\n");
  h.StartMeasurement();
  h.options().time_limit_ms = 200000;
  h.sim().TypeAt(199000, "\x1b");
  h.Run();
  const std::vector<std::string> rows = varn_test::DataRows(h.Log());
  ASSERT_GE(rows.size(), 2u) << h.Log();
  for (const std::string& row : rows) {
    const std::vector<std::string> fields = FieldsOf(row);
    ASSERT_EQ(fields.size(), 10u) << row;
    EXPECT_EQ(fields[7], "") << row;                         // shunt voltage drop
    EXPECT_FALSE(fields[8].empty()) << row;                  // cable voltage drop
    EXPECT_EQ(fields[5], " 0.00000000000000E+0000") << row;  // no current from a lost reading
  }
  gpib::ResetLibrary();
}

}  // namespace
