// The simulated bench as the program meets it: the conversations of the
// power supply and the multimeter, the compliance limit, the device clear,
// the multimeter's settling, the cable's heating and cooling, and the
// determinism of a seeded run.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gpib/config.h"
#include "simbench/simbench_cable.h"
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

class SimbenchTest : public gpib_test::GpibTest {
 protected:
  // Quiet instruments and instantaneous calls, for exact numbers.
  void OpenQuietBench(const std::string& extra = "") {
    OpenBench(
        "sim.psu.current_noise_a 0\nsim.dmm.temperature_noise_k 0\nsim.dmm.voltage_noise_v 0\n"
        "sim.bus.call_us 0\nsim.bus.byte_us 0\n" +
        extra);
  }
  std::string Ask(int16_t device, const std::string& query) {
    Send(device, query);
    return Receive(device);
  }
  // A multimeter answer: the reading in characters 1 to 12, the function from 13.
  double ReadingOf(const std::string& answer, const std::string& function) {
    EXPECT_EQ(answer.size(), 15u) << answer;
    EXPECT_EQ(answer.substr(12), function + "\n") << answer;
    return std::strtod(answer.substr(0, 12).c_str(), nullptr);
  }
  double ReadTemperature() {
    Send(dmm_, "mo");
    Send(dmm_, "TCR1T3S0");
    platform::Delay(500);
    return ReadingOf(Receive(dmm_), "TC");
  }
  double ReadCableDrop() {
    Send(dmm_, "m3");
    Send(dmm_, "VDT1A1");
    platform::Delay(2000);
    Send(dmm_, "T5S1");
    platform::Delay(5100);
    return ReadingOf(Receive(dmm_), "VD");
  }
  double ReadShuntDrop() {
    Send(dmm_, "VDT1A0R1S0");
    Send(dmm_, "m1");
    platform::Delay(200);
    Send(dmm_, "T5S1");
    platform::Delay(5100);
    return ReadingOf(Receive(dmm_), "VD");
  }
  double ReadExtra(int i) {
    Send(dmm_, "m" + std::to_string(5 + i));
    Send(dmm_, "TCR1T1S0");
    platform::Delay(110);
    Send(dmm_, "T4S1");
    platform::Delay(1000);
    return ReadingOf(Receive(dmm_), "TC");
  }
};

TEST_F(SimbenchTest, PowerSupplyConversation) {
  OpenBench();
  Send(power_, "Current 0");
  Send(power_, "Voltage 18.0");
  EXPECT_EQ(Ask(power_, "Voltage?"), "18.000\n");
  EXPECT_EQ(gpib::ibsta, END | CMPL);
  Send(power_, "Current 1.50");
  EXPECT_EQ(Ask(power_, "Current?"), "1.50\n");
  std::string measured = Ask(power_, "Measure:Current?");
  ASSERT_EQ(measured.size(), 7u) << measured;  // "1.4998\n"
  EXPECT_NEAR(std::strtod(measured.c_str(), nullptr), 1.5, 0.00025);
  Send(power_, "Current 1.234");  // the supply sets in steps of 0.01 A
  EXPECT_EQ(Ask(power_, "Current?"), "1.23\n");
  EXPECT_EQ(bench().SetCurrentA(), 1.23);
  Send(power_, "Current -0.50");  // out of its range: refused
  Send(power_, "Current 2,5");    // no number: refused
  EXPECT_EQ(Ask(power_, "Current?"), "1.23\n");
  EXPECT_EQ(bench().Commands("power").front(), "Current 0");
}

TEST_F(SimbenchTest, AQueryNobodyAskedTimesOut) {
  OpenBench();
  int64_t before = Now();
  EXPECT_EQ(Receive(power_), "");
  EXPECT_EQ(gpib::ibsta, ERR | TIMO | CMPL);
  EXPECT_EQ(gpib::iberr, EABO);
  EXPECT_GE(Now() - before, 3000);  // the device's timeout_ms
  Send(power_, "Voltage?");
  Send(power_, "Current 1");  // a new command drops the unread answer
  EXPECT_EQ(Receive(power_), "");
  EXPECT_EQ(gpib::iberr, EABO);
}

TEST_F(SimbenchTest, MultimeterConversation) {
  OpenQuietBench();
  std::string id = Ask(dmm_, "ID?");
  EXPECT_NE(id.find("DVM6001/SC"), std::string::npos);
  EXPECT_EQ(id.back(), '\n');
  Send(dmm_, "VDR3A0T5L1Q0S1");
  EXPECT_DOUBLE_EQ(ReadTemperature(), 20.0);
  EXPECT_EQ(bench().Channel(), "mo");
  EXPECT_EQ(bench().Function(), "TC");
  Send(power_, "Current 2.00");
  double r = bench().CableResistanceOhm();
  EXPECT_NEAR(ReadCableDrop(), 2.0 * r, 2.0 * r * 0.01);  // the cable warms meanwhile
  EXPECT_NEAR(ReadShuntDrop(), 2.0 * 0.01, 1e-6);
  EXPECT_EQ(bench().Channel(), "m1");
  for (int i = 0; i < 5; ++i) {
    double reading = ReadExtra(i);
    double cable = bench().CableTemperatureC();  // at the instant of the read
    EXPECT_NEAR(reading, 20.0 + 0.1 * (i + 1) * (cable - 20.0), 1e-4) << i;
  }
}

TEST_F(SimbenchTest, AReadBeforeTheInputHasSettledGetsThePreviousReading) {
  OpenQuietBench("sim.heat_capacity_j_per_k 1e9\n");  // the cable keeps its temperature
  const std::string previous = "+3.00000E+01TC\n";
  struct Case {
    const char* what;
    std::vector<std::string> commands;
    int wait_ms;
    std::string answer;
  };
  const Case cases[] = {
      {"temperature read 400 ms after its set-up", {"mo", "TCR1T3S0"}, 400, previous},
      {"temperature read 500 ms after its set-up", {"mo", "TCR1T3S0"}, 500, "+4.00000E+01TC\n"},
      {"shunt read right after the trigger command", {"VDT1A0R1S0", "m1", "T5S1"}, 100, previous},
      {"shunt read 4.9 s after the trigger command", {"VDT1A0R1S0", "m1", "T5S1"}, 4900, previous},
      {"shunt read 5.1 s after the trigger command",
       {"VDT1A0R1S0", "m1", "T5S1"},
       5100,
       "+0.00000E+00VD\n"},
      {"extra read 800 ms after T4S1", {"m5", "TCR1T1S0", "T4S1"}, 800, previous},
      {"extra read 1000 ms after T4S1", {"m5", "TCR1T1S0", "T4S1"}, 1000, "+2.20000E+01TC\n"},
  };
  for (const Case& c : cases) {
    bench().SetCableTemperatureC(30.0);
    ReadTemperature();  // the previous reading
    bench().SetCableTemperatureC(40.0);
    for (const std::string& command : c.commands) Send(dmm_, command);
    platform::Delay(c.wait_ms);
    EXPECT_EQ(Receive(dmm_), c.answer) << c.what;
  }
  // Reading on without new commands: a fresh reading each time.
  ReadTemperature();
  bench().SetCableTemperatureC(35.0);
  EXPECT_EQ(Receive(dmm_), "+3.50000E+01TC\n");
}

TEST_F(SimbenchTest, ComplianceLimitOf18Volts) {
  OpenQuietBench();
  Send(power_, "Current 40.00");
  double limit = 18.0 / (0.5 + 0.01);  // cold cable and shunt
  EXPECT_NEAR(bench().OutputCurrentA(), limit, 1e-9);
  EXPECT_EQ(Ask(power_, "Current?"), "40.00\n");  // the setting stays what was sent
  EXPECT_NEAR(std::strtod(Ask(power_, "Measure:Current?").c_str(), nullptr), limit, 1e-4);
  // A hotter cable takes less at the limit.
  bench().SetCableTemperatureC(120.0);
  EXPECT_NEAR(bench().OutputCurrentA(), 18.0 / (0.5 * (1 + 0.0039 * 100) + 0.01), 1e-9);
  Send(power_, "Voltage 1.0");
  EXPECT_NEAR(bench().OutputCurrentA(), 1.0 / (0.5 * (1 + 0.0039 * 100) + 0.01), 1e-9);
  Send(power_, "Current 0.50");
  EXPECT_NEAR(bench().OutputCurrentA(), 0.5, 1e-12);  // below the limit: as set
}

TEST_F(SimbenchTest, DeviceClearDropsTheOutputToZero) {
  OpenQuietBench();
  Send(power_, "Current 2.50");
  ASSERT_DOUBLE_EQ(bench().OutputCurrentA(), 2.5);
  Send(power_, "Current?");
  gpib::ibclr(power_);
  EXPECT_EQ(gpib::ibsta, CMPL);
  EXPECT_EQ(bench().OutputCurrentA(), 0.0);
  EXPECT_EQ(Receive(power_), "");  // the clear dropped the waiting answer
  EXPECT_EQ(Ask(power_, "Current?"), "0.00\n");
}

TEST_F(SimbenchTest, TheCableHeatsAndCoolsAsAFirstOrderSystem) {
  OpenQuietBench();
  const double r20 = 0.5, alpha = 0.0039, rth = 6.0, c = 50.0;
  const double i = 3.0, p0 = i * i * r20;
  // Steady rise and time constant of the linear model, at 3 A from 20 degrees.
  const double rise = p0 * rth / (1 - p0 * rth * alpha);
  const double tau_s = c / (1 / rth - p0 * alpha);
  Send(power_, "Current 3.00");
  int64_t start = Now();
  double previous = bench().CableTemperatureC();
  for (int minute = 1; minute <= 10; ++minute) {  // a real heating curve, rising all the time
    platform::Delay(60000);
    double t = bench().CableTemperatureC();
    EXPECT_GT(t, previous + 0.5) << minute;
    previous = t;
  }
  double elapsed_s = static_cast<double>(Now() - start) / 1000.0;
  EXPECT_NEAR(bench().CableTemperatureC(), 20 + rise * (1 - std::exp(-elapsed_s / tau_s)), 1e-6);
  platform::Delay(3 * 3600 * 1000);
  EXPECT_NEAR(bench().CableTemperatureC(), 20 + rise, 1e-6);
  EXPECT_GT(rise, 25.0);  // tens of kelvin at a few amperes
  EXPECT_NEAR(bench().CableResistanceOhm(), r20 * (1 + alpha * rise), 1e-9);
  EXPECT_NEAR(ReadTemperature(), 20 + rise, 1e-4);
  // Cooling: after the clear, towards the environment with tau = Rth C.
  gpib::ibclr(power_);
  start = Now();
  platform::Delay(300000);
  elapsed_s = static_cast<double>(Now() - start) / 1000.0;
  EXPECT_NEAR(bench().CableTemperatureC(), 20 + rise * std::exp(-elapsed_s / (rth * c)), 1e-6);
}

TEST_F(SimbenchTest, TooHighACurrentPassesAHundredDegrees) {
  OpenQuietBench();
  Send(power_, "Current 5.00");
  int64_t start = Now();
  while (bench().CableTemperatureC() < 100.0 && Now() - start < 3600000) platform::Delay(10000);
  EXPECT_GE(bench().CableTemperatureC(), 100.0);
  EXPECT_LT(Now() - start, 30 * 60000);  // within half an hour
}

TEST(CableModel, StaysFiniteOnAnyStep) {
  simbench::CableModel m{0.5, 0.0039, 20, 6, 50, 1500};
  EXPECT_EQ(simbench::StepCable(m, 20, 1000, 0, 3600), 1500);  // runaway: stops at the limit
  m.heat_capacity_j_per_k = 1e-3;
  double t = simbench::StepCable(m, 20, 100, 0, 1);
  EXPECT_TRUE(std::isfinite(t));
  EXPECT_LE(t, 1500);
  m.alpha_per_k = 0;
  EXPECT_NEAR(simbench::StepCable(m, 20, 0, 0, 1), 20, 1e-12);
}

// One conversation on a fresh machine: the answers it got.
std::vector<std::string> SeededRun(const std::string& seed_line) {
  char pattern[] = "/tmp/varn-gpib-seed-XXXXXX";
  std::string dir = ::mkdtemp(pattern);
  platform::sim::Options options;
  options.drive_c = dir + "/c";
  platform::sim::SimPlatform sim(options);
  std::vector<std::string> answers;
  simbench::Options bench_options;
  Config config;
  ConfigError error;
  std::string text = gpib_test::BenchConfigText(seed_line +
                                                "sim.fault.garbled dmm\n"
                                                "sim.fault.garble_percent 50\n");
  EXPECT_TRUE(ParseConfig(text, &config, &error));
  std::string message;
  EXPECT_TRUE(simbench::OptionsFromConfig(config, &bench_options, &message));
  ResetLibrary();
  InstallForTesting(config, std::make_unique<simbench::Bench>(bench_options));
  int16_t power = 1, dmm = 2;
  ibwrt(power, "Current 2.00\n", 13);
  for (int k = 0; k < 20; ++k) {
    char buffer[256];
    ibwrt(power, "Measure:Current?\n", 17);
    ibrd(power, buffer, 255);
    answers.emplace_back(buffer, ibcnt);
    ibwrt(dmm, "mo\n", 3);
    ibwrt(dmm, "TCR1T3S0\n", 9);
    platform::Delay(500);
    ibrd(dmm, buffer, 255);
    answers.emplace_back(buffer, ibcnt);
  }
  ResetLibrary();
  std::filesystem::remove_all(dir);
  return answers;
}

TEST(SimbenchSeed, TheSameSeedGivesTheSameRun) {
  std::vector<std::string> first = SeededRun("sim.seed 7\n");
  EXPECT_EQ(first, SeededRun("sim.seed 7\n")) << "seed 7";
  std::vector<std::string> other = SeededRun("sim.seed 8\n");
  EXPECT_NE(first, other) << "seeds 7 and 8";
  // Both seeds still measure what the supply drives.
  EXPECT_NEAR(std::strtod(other[0].c_str(), nullptr), 2.0, 0.00025);
}

// A program that runs for days keeps no record of the calls: only a test
// that asks for it does. A record file, when configured, gets every call.
TEST_F(SimbenchTest, TheRecordIsKeptOnlyWhenAskedForAndTheFileGetsEveryCall) {
  const std::string file = dir() + "/calls.txt";
  OpenBench("sim.record_file " + file + "\n");
  gpib::simbench::KeepTransfers(false);
  const size_t kept = bench().received().size();
  for (int i = 0; i < 1000; ++i) Send(power_, "Current 1.00");
  EXPECT_EQ(bench().received().size(), kept);
  gpib::simbench::KeepTransfers(true);
  Send(power_, "Current 2.00");
  EXPECT_EQ(bench().received().size(), kept + 1);
  gpib::ibclr(power_);
  std::ifstream in(file);
  std::string line, last;
  int writes = 0;
  while (std::getline(in, line)) {
    if (line.find(" power Write Current ") != std::string::npos) ++writes;
    last = line;
  }
  EXPECT_EQ(writes, 1001);
  EXPECT_NE(last.find(" power Clear"), std::string::npos) << last;
}

}  // namespace
