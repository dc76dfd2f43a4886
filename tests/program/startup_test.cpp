#include <gtest/gtest.h>

#include "core/state.h"
#include "tests/support/program_harness.h"

namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

TEST(Startup, ColdStartEndsWithXAndFarewell) {
  ProgramHarness h({"cold"});
  h.sim().Type("x");
  RunOutcome out = h.Run();
  EXPECT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(h.sim().Row(1).substr(0, 36), "Programm erfolgreich beendet. Danke.");
  EXPECT_EQ(h.sim().Row(3).substr(0, 34), "Erneutes Starten mit \"VARN<Enter>\"");
}

}  // namespace
