// Each fault of the bench, switched on in GPIB.CFG or at run time, and the
// status words and bytes the program then gets.
#include <cstdlib>

#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

class FaultTest : public gpib_test::GpibTest {};

struct Outcome {
  std::string bytes;
  uint16_t sta, err, cnt;
  int64_t took_ms;
};

// One row of the table below. The text in what also picks the extra checks in the loop, so it must
// stay the same in both places.
struct FaultCase {
  const char* what;
  const char* config;  // lines added to GPIB.CFG
  // Null sends nothing, so the read alone meets the fault.
  const char* query;   // written to the device named by to_power first
  bool to_power;
  uint16_t sta;  // of the read
  uint16_t err;
  // 3000 is the device's timeout; 0 leaves the time unchecked.
  int64_t min_ms;  // the read took at least this long
};

TEST_F(FaultTest, EachFaultGivesItsStatusWords) {
  const FaultCase cases[] = {
      {"silent supply", "sim.fault.silent psu\n", "Current?", true, ERR | TIMO | CMPL, EABO, 3000},
      {"silent multimeter", "sim.fault.silent dmm\n", "ID?", false, ERR | TIMO | CMPL, EABO, 3000},
      {"absent supply: no talker either", "sim.fault.absent psu\n", nullptr, true,
       ERR | TIMO | CMPL, EABO, 3000},
      {"supply at another address", "sim.psu.pad 9\n", nullptr, true, ERR | TIMO | CMPL, EABO,
       3000},
      {"answer without the end byte", "sim.fault.no_end_byte psu\n", "Current?", true, END | CMPL,
       0, 0},
      {"garbled answer", "sim.fault.garbled psu\n", "Current?", true, END | CMPL, 0, 0},
      {"overlong answer", "sim.fault.overlong dmm\n", "ID?", false, CMPL, 0, 0},
  };
  for (const FaultCase& c : cases) {
    // Each row brings its own configuration, so the library is reset before the bench is opened
    // again.
    ResetLibrary();
    OpenBench(c.config);
    int16_t device = c.to_power ? power_ : dmm_;
    if (c.query != nullptr) Send(device, c.query);
    // Taken after the query, so that only the read is timed.
    int64_t before = Now();
    std::string bytes = Receive(device);
    // These are globals that the next call overwrites, so they are checked before the overlong row
    // reads again.
    EXPECT_EQ(ibsta, c.sta) << c.what;
    EXPECT_EQ(iberr, c.err) << c.what;
    EXPECT_GE(Now() - before, c.min_ms) << c.what;
    EXPECT_EQ(ibcnt, bytes.size()) << c.what;
    const std::string w = c.what;
    // The read still reports END: the end of the message does not depend on the newline.
    if (w == "answer without the end byte") {
      EXPECT_EQ(bytes, "0.00");
    }
    if (w == "garbled answer") {
      EXPECT_EQ(bytes.size(), 5u);
      EXPECT_NE(bytes, "0.00\n");
      // Without the cast a signed char of 0x80 or more would compare as negative.
      EXPECT_GE(static_cast<uint8_t>(bytes[0]), 0x80);  // never a number
      EXPECT_EQ(bytes.back(), '\n');
    }
    if (w == "overlong answer") {
      // The first read stops at 255 of the 300 bytes, hence CMPL without END in the table. The
      // second gets the other 45, newline included, and END.
      EXPECT_EQ(bytes.size(), 255u);
      EXPECT_NE(bytes.back(), '\n');
      EXPECT_EQ(bytes.substr(0, 16), "PREMA DVM6001/SC");
      std::string rest = Receive(device);  // the rest comes with the next read
      EXPECT_EQ(ibsta, END | CMPL);
      EXPECT_EQ(bytes.size() + rest.size(), 300u);
      EXPECT_EQ(rest.back(), '\n');
    }
  }
}

TEST_F(FaultTest, NoListenerForWritesAndClears) {
  OpenBench("sim.fault.absent psu\n");
  ibwrt(power_, "Current 1\n", 10);
  // A write to an absent device fails with ENOL and without TIMO, whereas a read from it runs into
  // the timeout with EABO.
  EXPECT_EQ(ibsta, ERR | CMPL);
  EXPECT_EQ(iberr, ENOL);
  EXPECT_EQ(ibcnt, 0);
  ibclr(power_);
  EXPECT_EQ(iberr, ENOL);
  ibloc(power_);
  EXPECT_EQ(iberr, ENOL);
  EXPECT_EQ(bench().SetCurrentA(), 0.0);
  Send(dmm_, "ID?");  // the other instrument is still there
}

TEST_F(FaultTest, WrongIdentification) {
  OpenBench("sim.fault.wrong_identity 1\n");
  Send(dmm_, "ID?");
  std::string id = Receive(dmm_);
  // The answer arrives and ends as usual, so only its content shows the fault.
  EXPECT_EQ(id.find("DVM6001/SC"), std::string::npos) << id;
  EXPECT_EQ(id.back(), '\n');
}

TEST_F(FaultTest, ASupplyThatRoundsOrRefuses) {
  OpenBench("sim.fault.psu_rounds_to_a 0.1\n");
  Send(power_, "Current 1.23");
  Send(power_, "Current?");
  EXPECT_EQ(Receive(power_), "1.20\n");
  // Rounding goes off first, so that the refusal alone explains the old 1.20 in the next answer.
  bench().faults().psu_rounds_to_a = 0;
  bench().faults().psu_refuses = true;  // switched at run time
  Send(power_, "Current 2.00");
  Send(power_, "Current?");
  EXPECT_EQ(Receive(power_), "1.20\n");
}

TEST_F(FaultTest, ACableThatOverheatsWithoutCurrent) {
  OpenBench("sim.fault.extra_heating_w 20\n");
  // With the thermal values of simbench_test.cpp (6 K/W, 50 J/K), 20 W tends to 120 K above 20
  // degrees with a time constant of 300 s. After 1200 s the cable is near 138 degrees.
  platform::Delay(20 * 60000);
  EXPECT_GT(bench().CableTemperatureC(), 100.0);
  EXPECT_EQ(bench().OutputCurrentA(), 0.0);
}

TEST_F(FaultTest, AHangingCallKeepsTheBusAndLosesItsCommand) {
  OpenBench("sim.fault.hang_ms 120000\nsim.fault.hang_at_ms 1000\nsim.fault.hang_on psu\n");
  Send(power_, "Current 1.00");  // before the hang's instant
  // Puts the clock past hang_at_ms, so the next call to the supply is the one that hangs.
  platform::Delay(1000);
  Send(dmm_, "ID?");  // another instrument: not hung
  EXPECT_EQ(Receive(dmm_).substr(0, 5), "PREMA");
  int64_t before = Now();
  ibwrt(power_, "Current 2.00\n", 13);
  // The hang lasts its full hang_ms; the device's timeout does not cut it short.
  EXPECT_EQ(Now() - before, 120000);
  EXPECT_EQ(ibsta, ERR | TIMO | CMPL);
  EXPECT_EQ(iberr, EABO);
  EXPECT_EQ(ibcnt, 0);
  EXPECT_EQ(bench().SetCurrentA(), 1.0);
  Send(power_, "Current 2.00");  // one call hung; the next goes through
  EXPECT_EQ(bench().SetCurrentA(), 2.0);
  ASSERT_GE(bench().received().size(), 2u);
  // The last record is the repeated command, the one before it the hung call. The size check above
  // keeps the unsigned subtraction from wrapping.
  const simbench::Received& hung = bench().received()[bench().received().size() - 2];
  // A record carries the time its call began, not when it returned.
  EXPECT_EQ(hung.at_ms, before);
  EXPECT_EQ(hung.result.err, EABO);
}

TEST_F(FaultTest, FaultsSwitchedOnAndOffAtRunTime) {
  OpenBench();
  bench().faults().psu.silent = true;
  Send(power_, "Current?");
  EXPECT_EQ(Receive(power_), "");
  EXPECT_EQ(iberr, EABO);
  bench().faults().psu.silent = false;
  Send(power_, "Current?");
  EXPECT_EQ(Receive(power_), "0.00\n");
}

TEST_F(FaultTest, TheBenchRecordsEachCallWithItsTimeAndResult) {
  OpenBench("sim.bus.call_us 1000\nsim.bus.byte_us 1000\n");
  int64_t t0 = Now();
  Send(power_, "Current?");  // 1 ms + 9 bytes: 10 ms
  Receive(power_);           // 1 ms + 5 bytes: 6 ms
  const auto& r = bench().received();
  // Opening the bench leaves no records of its own, so the indexes below start at the query.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].at_ms, t0);
  EXPECT_EQ(r[0].op, simbench::Op::Write);
  // The text drops the line end, while bytes keeps what went over the bus.
  EXPECT_EQ(r[0].text, "Current?");
  EXPECT_EQ(r[0].bytes, "Current?\n");
  EXPECT_EQ(r[1].at_ms, t0 + 10);
  EXPECT_EQ(r[1].op, simbench::Op::Read);
  EXPECT_EQ(r[1].text, "0.00\n");
  EXPECT_EQ(r[1].result.sta, END | CMPL);
  EXPECT_EQ(Now(), t0 + 16);
}

}  // namespace
