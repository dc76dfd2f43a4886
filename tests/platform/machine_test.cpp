// The wait points shared by both machines, on the simulated one: ticks a
// handler does not need on time are slept through and delivered later,
// each one and in order; a key read delivers what fell due; a stop from
// outside without a handler ends the program as a stop does.
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace {

using platform::TickInstantUs;
using platform::sim::SimPlatform;

struct Delivered {
  int64_t tick;  // TicksDelivered() as the handler ran
  int64_t at_us;
};
std::vector<Delivered> delivered;
SimPlatform* machine = nullptr;

// Needs only every 18th tick on time, as the tick service does.
void EveryEighteenth() {
  delivered.push_back({machine->TicksDelivered(), machine->NowUs()});
  const int64_t tick = machine->TicksDelivered();
  platform::NextTickOnTimeIn(static_cast<int32_t>(18 - tick % 18));
}

class MachineTest : public testing::Test {
 protected:
  void SetUp() override {
    delivered.clear();
    platform::sim::Options o;
    o.drive_c = varn_test::MakeDriveC();
    o.stop_when_keys_exhausted = false;
    sim_ = std::make_unique<SimPlatform>(o);
    machine = sim_.get();
  }
  void TearDown() override { machine = nullptr; }
  std::unique_ptr<SimPlatform> sim_;
};

TEST_F(MachineTest, TicksNotNeededOnTimeAreDeliveredInOrderWithTheNextThatIs) {
  SimPlatform& m = *sim_;
  m.SetTickHandler(&EveryEighteenth);
  m.IdleWait();  // tick 0 falls due at once
  for (int i = 0; i < 3; ++i) m.IdleWait();
  EXPECT_EQ(m.NowUs(), TickInstantUs(53)) << "one return per tick needed on time";
  ASSERT_EQ(delivered.size(), 54u);
  for (size_t i = 1; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].tick, static_cast<int64_t>(i) + 1);
    // Each tick comes at the instant of the next one needed on time: the
    // ticks whose count is a multiple of 18.
    const int64_t needed = (static_cast<int64_t>(i) + 18) / 18 * 18 - 1;
    EXPECT_EQ(delivered[i].at_us, TickInstantUs(needed)) << "tick " << i;
  }
}

TEST_F(MachineTest, ADelayDeliversEveryTickDueAtItsEnd) {
  SimPlatform& m = *sim_;
  m.SetTickHandler(&EveryEighteenth);
  m.Delay(1000);  // ticks 0..18 fall in the first second
  EXPECT_EQ(m.TicksDelivered(), 19);
  EXPECT_EQ(m.NowUs(), 1000000);
}

TEST_F(MachineTest, TheMachinesOwnHandlerWakesNobody) {
  SimPlatform& m = *sim_;
  m.TypeAt(5000, "k");
  m.IdleWait();
  EXPECT_EQ(m.NowUs(), 5000000) << "slept from the start to the key";
  EXPECT_EQ(m.TicksDelivered(), 92);  // and delivered the ticks 0..91 then
  EXPECT_TRUE(m.KeyPressed());
}

void EveryTick() {}

// The machine's own handler does nothing, so its ticks are counted rather
// than run one by one: the count after each wait is what a handler that
// wants every tick on time gets, at tick instants and between them.
TEST_F(MachineTest, TheOwnHandlersTicksCountAsAHandlersWould) {
  const int delays_ms[] = {0, 54, 1, 55, 10000 - 110, 1, 7 * 3600 * 1000, 3};
  std::vector<int64_t> counted, handled;
  for (const bool own : {true, false}) {
    SetUp();
    if (!own) sim_->SetTickHandler(&EveryTick);
    for (const int ms : delays_ms) {
      sim_->Delay(ms);
      (own ? counted : handled).push_back(sim_->TicksDelivered());
    }
  }
  EXPECT_EQ(counted, handled);
  EXPECT_EQ(counted[4], 183) << "at 10 s: ticks 0 to 182, the last at its instant";
}

// A stop from outside with nobody to hear it ends the program with code 1,
// on the simulated machine as on the real one.
TEST_F(MachineTest, AStopWithoutAHandlerEndsWithCodeOne) {
  SimPlatform& m = *sim_;
  m.RaiseAt(300, platform::OutsideEvent::Terminate);
  try {
    m.Delay(1000);
    FAIL() << "the delay went on";
  } catch (const platform::sim::ProgramExit& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(m.NowMs(), 300);
  }
}

TEST_F(MachineTest, ALostTerminalWithoutAHandlerLeavesTheProgramRunning) {
  SimPlatform& m = *sim_;
  m.RaiseAt(300, platform::OutsideEvent::TerminalLost);
  m.TypeAt(400, "k");
  m.Delay(1000);
  EXPECT_FALSE(m.HasTerminal());
  EXPECT_FALSE(m.KeyPressed());
}

}  // namespace
