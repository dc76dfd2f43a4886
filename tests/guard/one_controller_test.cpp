// One controller per bench: a second start on the same drive C: refuses at
// once, naming the running one, without touching the bus, the settings or
// the log; the lock of a run that died is no obstacle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/program_terminal.h"
#include "tests/guard/guard_fixture.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::TerminalSession;
using varn_guard_test::Slurp;

struct Answer {
  std::string out;
  int code = -1;
};

// The program started from a shell without a terminal, as a second
// operator (or a service manager) would.
Answer StartWithoutTerminal(const BenchDrive& drive) {
  const std::string command = "env VARN_DRIVE_C=" + drive.root() +
                              " GPIBDIR=" + drive.InstallDirectory() + " setsid timeout 10 " +
                              varn_bench::VarnBinary() + " </dev/null 2>&1";
  Answer answer;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) answer.out.append(buffer, n);
    const int status = pclose(pipe);
    answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return answer;
}

TEST(OneControllerPerBench, ASecondStartRefusesAndADeadRunIsNoObstacle) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  const std::string record = drive.root() + "/calls.txt";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.record_file " << record << "\n";
  TerminalSession first;
  ASSERT_TRUE(first.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_TRUE(first.WaitFor("Present program state: Idle", 20000)) << first.picture().Text();
  const std::string log = Slurp(drive.InstallDirectory() + "/VARN.LOG");
  const std::string settings = Slurp(drive.InstallDirectory() + "/VARN.INF");
  const std::string bus = Slurp(record);

  const Answer second = StartWithoutTerminal(drive);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "varn is already running on this bench (process " +
                            std::to_string(first.pid()) + "); only one controller may drive it.\n");
  EXPECT_EQ(Slurp(drive.InstallDirectory() + "/VARN.LOG"), log);
  EXPECT_EQ(Slurp(drive.InstallDirectory() + "/VARN.INF"), settings);
  EXPECT_EQ(Slurp(record).substr(0, bus.size()), bus);
  EXPECT_EQ(Slurp(record).find("Current", bus.size()), std::string::npos) << "no bus touched";

  // The first run dies at once, guard and controller: its lock goes with it.
  const pid_t controller = first.ControllerPid();
  ASSERT_GT(controller, 0);
  ::kill(first.pid(), SIGKILL);
  ::kill(controller, SIGKILL);
  first.WaitExit(5000);
  ASSERT_TRUE(varn_guard_test::WaitUntil([&] { return varn_guard_test::Gone(controller); }, 5000));
  TerminalSession next;
  ASSERT_TRUE(next.Start(varn_bench::VarnBinary(), {}, drive));
  EXPECT_TRUE(next.WaitFor("Program was not terminated correctly!", 20000))
      << next.picture().Text();
}

}  // namespace
