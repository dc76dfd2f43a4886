// A start that fails says why where the user still sees it after the end:
// the fatal screen names the cause, and the same lines go to standard
// error once the terminal is put back. A start without a terminal that can
// show the screen ends at once, before any file or the bus is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/bench_drive.h"
#include "tests/support/program_harness.h"

namespace {

using varn_test::kPrefix;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;
using varn_test::SimBenchConfig;

const std::string kBoard = "board GPIB0 index 0\n";
const std::string kDevices =
    "device power board GPIB0 pad 5 timeout_ms 3000\n"
    "device prema1 board GPIB0 pad 7 timeout_ms 3000\n";

// Every fault of GPIB.CFG gives the one console line of the library, then
// the fatal screen with that line under its message: no GPIB status box
// for the calls that would follow it.
TEST(FailedStart, AFaultOfTheGpibConfigurationIsNamedOnceOnTheScreenAndOnStderr) {
  struct Case {
    const char* name;
    std::string config;
    std::string cause;  // after "Error in GPIB.CFG file <path>"
  };
  const Case cases[] = {
      {"a misspelt keyword",
       "GPIB.CFG 1\nbackend simbench\n" + kBoard +
           "devce power board GPIB0 pad 5 timeout_ms 3000\n",
       ", line 4: unknown keyword \"devce\""},
      {"an unknown backend", "GPIB.CFG 1\nbackend simbnech\n" + kBoard + kDevices,
       ", line 2: unknown backend \"simbnech\""},
      {"an address beyond the bus",
       "GPIB.CFG 1\nbackend simbench\n" + kBoard +
           "device power board GPIB0 pad 31 timeout_ms 3000\n",
       ", line 4: number out of range: 31"},
      {"an undefined board",
       "GPIB.CFG 1\nbackend simbench\n" + kBoard +
           "device power board GPIB1 pad 5 timeout_ms 3000\n",
       ", line 4: board \"GPIB1\" not defined above"},
      {"an unknown setting of the simulated bench", SimBenchConfig() + "sim.sed 1\n",
       ", line 7: unknown option sim.sed"},
      {"a trace file that cannot be opened",
       SimBenchConfig() + "trace /nonexistent/dir/bus.trace\n",
       ", line 7: cannot open the trace file /nonexistent/dir/bus.trace: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness h;
    h.UseBench();
    h.WriteGpibConfig(c.config);
    h.options().record_transcript = true;
    h.sim().Type("a");
    const RunOutcome out = h.Run();
    ASSERT_EQ(out.kind, RunOutcome::Exited);
    EXPECT_EQ(out.exit_code, 1);

    const std::string file = "Error in GPIB.CFG file " + h.drive_c() + "/GPIB.CFG";
    const std::vector<std::string> screen = h.FatalScreen();
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[0], "fatal error! Programm aborted!");
    EXPECT_EQ(screen[1], kPrefix + "GPIB Initialisation Failed!");
    // The cause, on its own lines under the message, indented (it may wrap).
    ASSERT_EQ(screen[2].rfind("    ", 0), 0u);
    const std::string said =
        screen[2].substr(4) + (screen[3].rfind("Taste", 0) == 0 ? "" : screen[3]);
    EXPECT_EQ(said.rfind(file + c.cause, 0), 0u) << said;

    const std::vector<std::string>& stderr_lines = h.sim().SaidAtExit();
    ASSERT_EQ(stderr_lines.size(), 2u);
    EXPECT_EQ(stderr_lines[0], "fatal error: GPIB Initialisation Failed!");
    EXPECT_EQ(stderr_lines[1].rfind(file + c.cause, 0), 0u) << stderr_lines[1];
    EXPECT_EQ(said, stderr_lines[1]);

    // One console line, and no status box after it.
    const std::string& shown = h.sim().Transcript();
    EXPECT_EQ(shown.find("IBSTA="), std::string::npos);
    EXPECT_EQ(shown.find("Press key to continue or Wait"), std::string::npos);
    size_t lines = 0;
    for (size_t at = shown.find(file); at != std::string::npos; at = shown.find(file, at + 1))
      ++lines;
    EXPECT_EQ(lines, 2u);  // the console line, then the fatal screen's
    EXPECT_EQ(h.SupplyClears(), 0);
  }
}

TEST(FailedStart, AMissingGpibConfigurationIsNamed) {
  ProgramHarness h;
  h.UseBench();
  std::filesystem::remove(h.drive_c() + "/GPIB.CFG");
  std::filesystem::remove(h.drive_c() + "/VARN/GPIB.CFG");
  h.sim().Type("a");
  ASSERT_EQ(h.Run().exit_code, 1);
  EXPECT_EQ(h.FatalScreen()[2], "    Cannot find GPIB.CFG file.");
  EXPECT_EQ(h.sim().SaidAtExit(),
            (std::vector<std::string>{"fatal error: GPIB Initialisation Failed!",
                                      "Cannot find GPIB.CFG file."}));
}

// An instrument that fails its set-up still shows its status boxes; the
// fatal screen names the first of them, the cause of the others.
TEST(FailedStart, AnInstrumentThatFailsItsSetUpIsNamedByTheFirstStatusBox) {
  ProgramHarness h;
  h.UseBench("sim.fault.absent dmm\n");
  h.sim().Type("a");
  ASSERT_EQ(h.Run().exit_code, 1);
  const std::vector<std::string> screen = h.FatalScreen();
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[1], kPrefix + "GPIB Initialisation Failed!");
  ASSERT_EQ(h.sim().SaidAtExit().size(), 2u);
  const std::string cause = h.sim().SaidAtExit()[1];
  EXPECT_EQ(screen[2], "    " + cause);
  EXPECT_NE(cause.find(", IBERR="), std::string::npos) << cause;
}

TEST(FailedStart, EveryFatalScreenGoesToStderr) {
  ProgramHarness h({"cold"}, /*with_install_directory=*/false);
  h.sim().Type("x");
  ASSERT_EQ(h.Run().exit_code, 1);
  EXPECT_EQ(h.sim().SaidAtExit(),
            std::vector<std::string>{"fatal error: Path \"C:\\VARN\" does not exist!"});
}

// Without a terminal (nohup, cron, a service) or with one too small that
// does not grow, nobody could see or answer the program: it says so and
// ends before it makes or writes any file.
TEST(FailedStart, NoTerminalThatCanShowTheScreenEndsAtOnceWithALine) {
  struct Case {
    const char* name;
    bool without_terminal;
    int64_t too_small_until_ms;
    std::string line;
    int64_t ends_by_ms;
  };
  const Case cases[] = {
      {"no terminal", true, 0,
       "no terminal: the controller is a full-screen program and needs a terminal of at least 80 "
       "x 25",
       0},
      {"a terminal that stays too small", false, -1,
       "the terminal is smaller than 80 x 25 and did not grow within 15 s: the controller needs "
       "at least 80 columns and 25 rows",
       15100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness h;
    h.options().without_terminal = c.without_terminal;
    h.options().terminal_too_small_until_ms = c.too_small_until_ms;
    h.UseBench();
    const std::string log_before = h.Log();
    const RunOutcome out = h.Run();
    ASSERT_EQ(out.kind, RunOutcome::Exited);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_LE(out.at_ms, c.ends_by_ms);
    EXPECT_EQ(h.sim().SaidAtExit(), std::vector<std::string>{c.line});
    EXPECT_EQ(h.Log(), log_before);
    EXPECT_EQ(h.SupplyClears(), 0);
  }
}

TEST(FailedStart, ATerminalThatGrowsInTimeGetsTheProgram) {
  ProgramHarness h({"cold"});
  h.options().terminal_too_small_until_ms = 9000;
  h.UseBench();
  h.sim().Type("x");
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_GE(out.at_ms, 9000);
  EXPECT_TRUE(h.sim().SaidAtExit().empty());
  EXPECT_NE(h.Log().find("Programm verlassen"), std::string::npos);
}

// A stop while the program still waits for the terminal to grow ends it
// at once through its safe end, as one with nothing to clear: code 1, no
// file touched, nothing on the bus.
TEST(FailedStart, AStopWhileTheTerminalIsTooSmallEndsAtOnce) {
  ProgramHarness h;
  h.options().terminal_too_small_until_ms = -1;
  h.UseBench();
  h.sim().RaiseAt(5000, platform::OutsideEvent::Terminate);
  const std::string log_before = h.Log();
  const RunOutcome out = h.Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.at_ms, 5000);
  EXPECT_TRUE(h.sim().SaidAtExit().empty());
  EXPECT_EQ(h.Log(), log_before);
  EXPECT_EQ(h.SupplyClears(), 0);
}

}  // namespace
