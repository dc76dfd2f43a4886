// The terminal's cell screen writes, wraps and scrolls exactly like the
// simulated machine's, on which the program's screens are tested.
#include "platform/cell_screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace {

using platform::CellScreen;

void ExpectSame(const CellScreen& mine, const platform::sim::SimPlatform& sim) {
  for (int r = 1; r <= platform::kRows; ++r)
    for (int c = 1; c <= platform::kColumns; ++c) {
      ASSERT_EQ(mine.At(c, r).ch, sim.At(c, r).ch) << c << "," << r;
      ASSERT_EQ(mine.At(c, r).attr, sim.At(c, r).attr) << c << "," << r;
    }
  ASSERT_EQ(mine.CursorX(), sim.CursorX());
  ASSERT_EQ(mine.CursorY(), sim.CursorY());
}

TEST(CellScreen, WritesWrapsAndScrollsLikeTheSimulation) {
  platform::sim::Options options;
  options.drive_c = varn_test::MakeDriveC();
  platform::sim::SimPlatform sim(options);
  CellScreen mine;
  std::mt19937 random(437);
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(random() % 7);
    const int a = static_cast<int>(random() % 84) - 1, b = static_cast<int>(random() % 28) - 1;
    std::string text;
    for (int n = static_cast<int>(random() % 120); n > 0; --n)
      text.push_back(static_cast<char>(random() % 256));
    switch (op) {
      case 0:
        mine.GotoXY(a, b), sim.GotoXY(a, b);
        break;
      case 1:
        mine.SetTextColor(a), sim.SetTextColor(a);
        break;
      case 2:
        mine.SetBackground(b), sim.SetBackground(b);
        break;
      case 3:
        mine.Write(text), sim.Write(text);
        break;
      case 4:
        mine.WriteLn(text), sim.WriteLn(text);
        break;
      case 5:
        mine.WriteLn(), sim.WriteLn("");
        break;
      case 6:
        if (random() % 20 == 0) mine.Clear(), sim.ClearScreen();
        break;
    }
    ExpectSame(mine, sim);
    if (HasFatalFailure()) return;
  }
}

TEST(CellScreen, EightiethColumnOnTheLastRowScrolls) {
  CellScreen s;
  s.Clear();
  s.GotoXY(1, 1);
  s.Write("top");
  s.GotoXY(80, 25);
  s.Write("Z");
  EXPECT_EQ(s.Row(24).substr(79), "Z");
  EXPECT_EQ(s.Row(1).substr(0, 3), "   ");  // "top" scrolled away
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 25);
}

}  // namespace
