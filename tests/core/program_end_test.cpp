// The floors below the program end it only through the end it installed.
#include "core/program_end.h"

#include <gtest/gtest.h>

#include "core/module_reset.h"

namespace {

int ended_with = -1;
[[noreturn]] void RecordTheEnd(int code) {
  ended_with = code;
  throw code;
}

// A floor that asks for the end with none installed (its module run
// without the program) must neither go on as if the process had ended nor
// wait for good: it aborts. A reset of the modules uninstalls the end.
TEST(ProgramEnd, WithoutAnInstalledEndTheProcessAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InstallProgramEnd(ProgramEndHooks{nullptr, &RecordTheEnd});
  EXPECT_THROW(EndProgram(2), int);
  EXPECT_EQ(ended_with, 2);
  ResetAllModules();
  EXPECT_DEATH(EndProgram(1), "");
}

}  // namespace
