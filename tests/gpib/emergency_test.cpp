// The safety stop's device clear, made from a tick while the main flow is
// inside a bus call: it waits until the bus is free, then clears.
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

struct Emergency {
  int16_t device = -1;
  int timeout_ms = 0;
  int64_t at_ms = -1;  // when the tick asked, -1: not yet
  int64_t done_ms = -1;
  bool in_call = false;
  bool sent = false;
  uint16_t sta_before = 0, sta_after = 0;
} emergency;

void EmergencyTick() {
  if (emergency.at_ms >= 0 || !InCall()) return;
  emergency.at_ms = platform::MonotonicMs();
  emergency.in_call = InCall();
  emergency.sta_before = ibsta;
  emergency.sent = EmergencyClear(emergency.device, emergency.timeout_ms);
  emergency.sta_after = ibsta;
  emergency.done_ms = platform::MonotonicMs();
}

class EmergencyTest : public gpib_test::GpibTest {
 protected:
  void HangTheMultimeter() {
    OpenBench("sim.fault.hang_ms 150000\nsim.fault.hang_at_ms 10\nsim.fault.hang_on dmm\n");
    Send(power_, "Current 2.00");
    platform::Delay(10);
  }
  // A read that hangs, with the tick asking for the clear during it.
  void ReadWithTick(int timeout_ms) {
    emergency = Emergency{};
    emergency.device = power_;
    emergency.timeout_ms = timeout_ms;
    platform::SetTickHandler(&EmergencyTick);
    char buffer[256];
    ibrd(dmm_, buffer, 255);
    platform::SetTickHandler(nullptr);
  }
};

TEST_F(EmergencyTest, DuringAHangTheClearGoesOutWhenTheCallEnds) {
  HangTheMultimeter();
  int64_t start = Now();
  ReadWithTick(200000);
  ASSERT_GE(emergency.at_ms, 0);
  EXPECT_TRUE(emergency.in_call);
  EXPECT_TRUE(emergency.sent);
  EXPECT_EQ(emergency.done_ms, start + 150000 + 1);  // the hang's end, and the clear's 1 ms
  EXPECT_EQ(emergency.sta_after, emergency.sta_before);
  EXPECT_EQ(bench().OutputCurrentA(), 0.0);
  const auto& r = bench().received();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2].op, simbench::Op::Clear);  // recorded before the hung read returned
  EXPECT_EQ(r[r.size() - 2].device, "power");
  EXPECT_EQ(r[r.size() - 2].at_ms, start + 150000);
  EXPECT_EQ(r.back().op, simbench::Op::Read);
  EXPECT_EQ(ibsta, ERR | TIMO | CMPL);  // the outer call still ends as it would have
  EXPECT_EQ(Now(), start + 150000 + 1);
  EXPECT_FALSE(InCall());
}

TEST_F(EmergencyTest, AHangLongerThanTheWaitLeavesTheClearUnsent) {
  HangTheMultimeter();
  ReadWithTick(5000);
  ASSERT_GE(emergency.at_ms, 0);
  EXPECT_FALSE(emergency.sent);
  EXPECT_EQ(emergency.done_ms - emergency.at_ms, 5000);
  EXPECT_EQ(bench().OutputCurrentA(), 2.0);
  for (const auto& r : bench().received()) EXPECT_NE(r.op, simbench::Op::Clear);
}

TEST_F(EmergencyTest, OutsideACallItIsAnOrdinaryClear) {
  OpenBench();
  Send(power_, "Current 2.00");
  EXPECT_TRUE(EmergencyClear(power_, 1000));
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(bench().OutputCurrentA(), 0.0);
  bench().faults().psu.absent = true;
  EXPECT_FALSE(EmergencyClear(power_, 1000));
  EXPECT_EQ(iberr, ENOL);
  EXPECT_FALSE(EmergencyClear(42, 1000));
}

TEST_F(EmergencyTest, AnOrdinaryClearFromTheTickIsRefusedDuringTheCall) {
  HangTheMultimeter();
  emergency = Emergency{};
  platform::SetTickHandler([] {
    if (emergency.at_ms < 0 && InCall()) {
      emergency.at_ms = platform::MonotonicMs();
      ibclr(1);  // the power supply
    }
  });
  char buffer[256];
  ibrd(dmm_, buffer, 255);
  platform::SetTickHandler(nullptr);
  ASSERT_GE(emergency.at_ms, 0);
  EXPECT_EQ(bench().OutputCurrentA(), 2.0);
}

// A crash while a safety stop's clear waits for a hung call: the crash
// path's own clear, asked for from inside that wait, waits its own bound
// and goes out when the bus is free, instead of giving up at once.
struct NestedClears {
  bool outer_started = false;
  bool inner_started = false;
  bool inner_sent = false;
  int64_t inner_done_ms = -1;
} nested;

void NestedTick() {
  if (!InCall()) return;
  if (!nested.outer_started) {
    nested.outer_started = true;
    EmergencyClear(1, 5000);  // the power supply; the hang outlasts it
    return;
  }
  if (nested.inner_started) return;
  nested.inner_started = true;
  nested.inner_sent = EmergencyClear(1, 200000);
  nested.inner_done_ms = platform::MonotonicMs();
}

TEST_F(EmergencyTest, AClearAskedForDuringAnotherClearsWaitWaitsItsOwnBound) {
  HangTheMultimeter();
  nested = NestedClears{};
  const int64_t start = Now();
  platform::SetTickHandler(&NestedTick);
  char buffer[256];
  ibrd(dmm_, buffer, 255);
  platform::SetTickHandler(nullptr);
  ASSERT_TRUE(nested.inner_started);
  EXPECT_TRUE(nested.inner_sent);
  EXPECT_EQ(nested.inner_done_ms, start + 150000 + 1);
  EXPECT_EQ(bench().OutputCurrentA(), 0.0);
}

}  // namespace
