// The error screen on its own: which keys answer it, and that an answer is
// taken whole.
#include "console/error_screen.h"

#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "tests/support/sim_machine.h"

namespace {

class ErrorScreen : public varn_test::ConsoleTest {};

// An extended key answers the non-fatal screen whole: its second code (M
// for the Right arrow, H for Up) is not left for the main loop to take as
// a command.
TEST_F(ErrorScreen, AnExtendedKeyAnswersANonFatalScreenWhole) {
  for (uint8_t scan : {uint8_t{0x4D}, uint8_t{0x48}}) {
    sim().TypeExtended(scan);
    ReportError("Schwerer Fehler", false);
    EXPECT_FALSE(platform::KeyPressed()) << int{scan};
    EXPECT_TRUE(State.Redraw);
  }
}

}  // namespace
