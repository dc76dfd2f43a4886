// The program's start-up, its ends and their exit codes, run whole in
// virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "tests/support/program_harness.h"

namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

using varn_test::kPrefix;
using varn_test::Trimmed;

// Enough Enter presses for the start-up's screens, then x on the status screen.
void AnswerStartupScreensThenQuit(ProgramHarness& h) { h.sim().Type("\r\r\r\r\rx"); }

TEST(Startup, ColdStartEndsWithXAndFarewell) {
  ProgramHarness h({"cold"});
  AnswerStartupScreensThenQuit(h);
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(Trimmed(h.sim().Row(1)), "Programm erfolgreich beendet. Danke.");
  EXPECT_EQ(Trimmed(h.sim().Row(2)), "");
  EXPECT_EQ(Trimmed(h.sim().Row(3)), "Erneutes Starten mit \"VARN<Enter>\"");
  EXPECT_EQ(Trimmed(h.sim().Row(4)), "");
}

TEST(Startup, WrongProgramNameIsReportedBeforeTheRestOfTheStart) {
  ProgramHarness h({"cold"});
  h.options().started_path = "C:\\TOOLS\\OTHER.EXE";
  h.options().record_transcript = true;
  AnswerStartupScreensThenQuit(h);
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);

  const std::string message =
      "This Program was executed as C:\\TOOLS\\OTHER.EXE and not as VARN.EXE";
  std::vector<std::string> screens = h.sim().KeyWaitScreensWith(message);
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].substr(0, 63),
            "non-fatal error! Program can continue, but expect difficulties!");
  EXPECT_NE(screens[0].find("\n" + kPrefix + message), std::string::npos);

  const std::string& shown = h.sim().Transcript();
  size_t path = shown.find(message);
  size_t wait = shown.find("Please wait for GPIB-Bus initialisation");
  ASSERT_NE(path, std::string::npos);
  ASSERT_NE(wait, std::string::npos);
  EXPECT_LT(path, wait);
  EXPECT_NE(h.File("C:\\VARN\\VARN.LOG").find("0;08:00 - Programmstart\r\n"), std::string::npos);
}

TEST(Startup, AcceptsBothNamesOfTheProgram) {
  for (const char* name : {"VARN.EXE", "C:\\VARN\\VARN.EXE"}) {
    ProgramHarness h({"cold"});
    h.options().started_path = name;
    AnswerStartupScreensThenQuit(h);
    ASSERT_EQ(h.Run().exit_code, 0);
    EXPECT_TRUE(h.sim().KeyWaitScreensWith("This Program was executed as").empty()) << name;
  }
}

TEST(Startup, MissingInstallDirectoryIsFatal) {
  ProgramHarness h({"cold"}, /*with_install_directory=*/false);
  h.sim().Type("x");  // on the fatal screen every key ends with code 1
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(Trimmed(h.sim().Row(1)), "fatal error! Programm aborted!");
  EXPECT_EQ(Trimmed(h.sim().Row(2)), kPrefix + "Path \"C:\\VARN\" does not exist!");
  EXPECT_EQ(Trimmed(h.sim().Row(3)),
            "Taste dr\x81"
            "cken...");
}

TEST(Startup, XOnANonFatalScreenEndsWithCodeTwo) {
  for (const char* key : {"x", "X"}) {
    ProgramHarness h({"cold"});
    h.options().started_path = "C:\\OTHER.EXE";
    h.sim().Type(key);
    RunOutcome out = h.Run();
    ASSERT_EQ(out.kind, RunOutcome::Exited);
    EXPECT_EQ(out.exit_code, 2) << key;
    EXPECT_EQ(Trimmed(h.sim().Row(3)), "Press any Key or <x> to abort program");
    EXPECT_EQ(h.sim().SaidAtExit(),
              std::vector<std::string>{
                  "ended with x at the error: This Program was executed as C:\\OTHER.EXE and not "
                  "as VARN.EXE"});
    // The shutdown did not run.
    EXPECT_EQ(h.File("C:\\VARN\\VARN.LOG").find("Programm verlassen"), std::string::npos);
  }
}

TEST(Startup, KeyTypedBeforeTheErrorScreenIsDiscarded) {
  ProgramHarness h({"cold"});
  h.options().started_path = "C:\\OTHER.EXE";
  h.sim().TypeAt(0, "x");  // typed ahead: must not answer the screen
  AnswerStartupScreensThenQuit(h);
  RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
}

// Without "led" the keyboard lamps are never touched, whatever the case of
// the word; "led" switches them off at the start and sets the exit pattern.
TEST(Startup, LampsOnlyWithLed) {
  struct Case {
    std::vector<std::string> args;
    bool lamps_used;
  };
  const Case cases[] = {{{"cold"}, false},
                        {{"LED"}, false},
                        {{"Led"}, false},
                        {{"cold", "led"}, false},
                        {{"led"}, true}};
  for (const Case& c : cases) {
    ProgramHarness h(c.args);
    h.WriteGpibConfig("");  // instruments are set up where the word is not "cold"
    AnswerStartupScreensThenQuit(h);
    h.Run();
    EXPECT_EQ(!h.sim().locks().empty(), c.lamps_used) << c.args[0];
  }
}

TEST(Startup, ShutdownWithLedSetsTheExitLamps) {
  ProgramHarness h({"led"});
  h.WriteGpibConfig(varn_test::SimBenchConfig());
  h.sim().SetLockState(0x70);  // the operator had all three lamps on
  AnswerStartupScreensThenQuit(h);
  h.Run();
  const auto& locks = h.sim().locks();
  ASSERT_GE(locks.size(), 3u);
  EXPECT_EQ(locks[1].bits, 0x00);  // start: Scroll, Num and Caps off
  // Exit: insert and Num on, then Scroll and Caps off.
  EXPECT_EQ(locks[locks.size() - 2].bits & 0xA0, 0xA0);
  EXPECT_EQ(locks.back().bits & 0xF0, 0xA0);
}

}  // namespace
