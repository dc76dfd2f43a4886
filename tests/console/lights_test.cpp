// The keyboard lock lights as status lamps: only the mask's bits change,
// and nothing at all while the lights are not in use.
#include "console/lights.h"

#include <gtest/gtest.h>

#include "platform/sound_and_lamps.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

using LightsTest = ConsoleTest;

TEST_F(LightsTest, MasksAreTheLockStateBits) {
  EXPECT_EQ(ScrollLockLight, 0x10);
  EXPECT_EQ(NumLockLight, 0x20);
  EXPECT_EQ(CapsLockLight, 0x40);
  EXPECT_EQ(InsertLight, 0x80);
  EXPECT_FALSE(LightsDisabled());  // in use until the start-up decides
}

TEST_F(LightsTest, OnlyTheMaskBitsChange) {
  struct Case {
    uint8_t before;
    uint8_t mask;
    bool on;
    uint8_t after;
  };
  const Case cases[] = {
      {0x00, ScrollLockLight, true, 0x10},
      {0x10, ScrollLockLight, false, 0x00},
      {0x0F, ScrollLockLight + NumLockLight + CapsLockLight, true, 0x7F},
      {0xFF, ScrollLockLight + NumLockLight + CapsLockLight, false, 0x8F},
      {0x05, InsertLight + NumLockLight, true, 0xA5},
      {0xA5, ScrollLockLight + CapsLockLight, false, 0xA5},
      {0x30, NumLockLight, true, 0x30},
      // Num Lock set by the operator's key is overwritten at the next use.
      {0x20, NumLockLight, false, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before) * 1000 + c.mask);
    sim().SetLockState(c.before);
    const size_t changes = sim().locks().size();
    SetLights(c.mask, c.on);
    EXPECT_EQ(platform::GetLockState(), c.after);
    ASSERT_EQ(sim().locks().size(), changes + 1);  // the lamps are brought in line
    EXPECT_EQ(sim().locks().back().bits, c.after);
  }
}

TEST_F(LightsTest, DisabledLightsLeaveTheKeyboardAlone) {
  sim().SetLockState(0x25);
  const size_t changes = sim().locks().size();
  SetLightsDisabled(true);
  SetLights(ScrollLockLight + NumLockLight + CapsLockLight, false);
  SetLights(InsertLight + NumLockLight, true);
  SetLights(CapsLockLight, true);
  EXPECT_EQ(platform::GetLockState(), 0x25);
  EXPECT_EQ(sim().locks().size(), changes);
}

TEST_F(LightsTest, ResetPutsTheLightsBackInUse) {
  SetLightsDisabled(true);
  ResetLightsModule();
  EXPECT_FALSE(LightsDisabled());
  SetLights(CapsLockLight, true);
  EXPECT_EQ(platform::GetLockState(), CapsLockLight);
}

}  // namespace
}  // namespace varn_test
