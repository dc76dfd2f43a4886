// The tick service on the simulated 18.2 Hz timer: a callback every 18th
// tick, never two at once, and every tick handed on to the handler that
// was in force before.
#include "measurement/tick_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/module_reset.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace {

platform::sim::SimPlatform* Sim = nullptr;
std::vector<int64_t> CallbackTicks;  // ticks delivered when each callback began
int PlatformTicks = 0;
bool Inside = false;
bool Overlapped = false;
int LongCallbacksLeft = 0;

void PlatformTick() { ++PlatformTicks; }

void Callback() {
  if (Inside) Overlapped = true;
  Inside = true;
  CallbackTicks.push_back(Sim->TicksDelivered());
  if (LongCallbacksLeft > 0) {
    --LongCallbacksLeft;
    platform::Delay(1400);  // 25 ticks of 18.2 Hz
  }
  Inside = false;
}

class TickService : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAllModules();
    platform::sim::Options options;
    options.drive_c = varn_test::MakeDriveC();
    sim_ = std::make_unique<platform::sim::SimPlatform>(options);
    Sim = sim_.get();
    CallbackTicks.clear();
    PlatformTicks = 0;
    Inside = Overlapped = false;
    LongCallbacksLeft = 0;
    platform::SetTickHandler(&PlatformTick);
  }
  void TearDown() override {
    const std::string root = sim_->DriveC();
    Sim = nullptr;
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  platform::sim::SimPlatform& sim() { return *sim_; }

 private:
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

TEST_F(TickService, OneSecondIsEighteenTicks) {
  InstallTickHook(1.0, &Callback);
  EXPECT_EQ(TickDivisor(), 18);
  EXPECT_TRUE(TickHookInstalled());
  platform::Delay(10000);
  ASSERT_EQ(sim().TicksDelivered(), 183);  // ticks 0 to 182 fall in 10 s
  EXPECT_EQ(CallbackTicks, (std::vector<int64_t>{18, 36, 54, 72, 90, 108, 126, 144, 162, 180}));
  EXPECT_EQ(PlatformTicks, 183) << "every tick goes on to the platform's own handler";
  EXPECT_EQ(TickCount(), 3);
}

TEST_F(TickService, TheDivisorIsTheWholePartOfThePeriodInTicks) {
  InstallTickHook(0.5, &Callback);  // 9.1 ticks
  EXPECT_EQ(TickDivisor(), 9);
  InstallTickHook(0.01, &Callback);  // less than a tick: one tick is the least
  EXPECT_EQ(TickDivisor(), 1);
}

// Ticks during a long callback are counted but start none; the next
// callback comes at the next multiple of 18 counted ticks, and the platform
// still gets every tick.
TEST_F(TickService, ACallbackLongerThanEighteenTicks) {
  LongCallbacksLeft = 1;
  InstallTickHook(1.0, &Callback);
  platform::Delay(5000);
  EXPECT_FALSE(Overlapped);
  EXPECT_EQ(CallbackTicks, (std::vector<int64_t>{18, 54, 72, 90}));
  EXPECT_EQ(PlatformTicks, sim().TicksDelivered());
  EXPECT_FALSE(InCallback());
}

TEST_F(TickService, RemovingTheHookGivesTheTicksBack) {
  InstallTickHook(1.0, &Callback);
  platform::Delay(2000);
  RemoveTickHook();
  EXPECT_FALSE(TickHookInstalled());
  EXPECT_EQ(platform::GetTickHandler(), &PlatformTick);
  const size_t callbacks = CallbackTicks.size();
  platform::Delay(5000);
  EXPECT_EQ(CallbackTicks.size(), callbacks);
  EXPECT_EQ(PlatformTicks, sim().TicksDelivered());
  RemoveTickHook();  // a second removal changes nothing
  EXPECT_EQ(platform::GetTickHandler(), &PlatformTick);
}

// Installed a second time, the service must not hand ticks on to itself.
TEST_F(TickService, InstallingTwiceKeepsTheFirstSavedHandler) {
  InstallTickHook(1.0, &Callback);
  InstallTickHook(1.0, &Callback);
  EXPECT_EQ(SavedTickHandler(), &PlatformTick);
  platform::Delay(2000);
  EXPECT_EQ(PlatformTicks, sim().TicksDelivered());
  RemoveTickHook();
  EXPECT_EQ(platform::GetTickHandler(), &PlatformTick);
}

}  // namespace
