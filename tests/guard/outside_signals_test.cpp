// Signals from outside as an operator or a service manager sends them, to
// the program started (the guard) or to its controller: several within
// milliseconds end the program once, as the first one asks, with its event
// in the log; a hangup whose terminal still answers takes nothing away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "bench/program_terminal.h"
#include "tests/guard/guard_fixture.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::TerminalSession;
using varn_guard_test::LastLine;
using varn_guard_test::Slurp;

// True once the signal sent to the process is no longer pending: its
// handler has it.
bool Taken(pid_t pid, int sig) {
  return varn_guard_test::WaitUntil(
      [&] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        unsigned long long pending = 0;
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::strtoull(line.c_str() + 7, nullptr, 16);
        }
        return (pending & (1ULL << (sig - 1))) == 0;
      },
      2000);
}

size_t SupplyClears(const std::string& record) {
  size_t count = 0;
  for (size_t at = record.find(" power Clear"); at != std::string::npos;
       at = record.find(" power Clear", at + 1))
    ++count;
  return count;
}

struct BurstCase {
  const char* name;
  bool to_controller;  // else to the guard, the process that was started
  int first, second;
  int status;
  const char* last_event;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

const BurstCase kBursts[] = {
    {"TermThenQuitToTheGuard", false, SIGTERM, SIGQUIT, 1,
     "Program stopped from outside - power supply cleared\r\n"},
    {"QuitThenTermToTheGuard", false, SIGQUIT, SIGTERM, 128 + SIGQUIT,
     "Program ended by signal 3\r\n"},
    {"TermThenQuitToTheController", true, SIGTERM, SIGQUIT, 1,
     "Program stopped from outside - power supply cleared\r\n"},
    {"QuitThenTermToTheController", true, SIGQUIT, SIGTERM, 128 + SIGQUIT,
     "Program ended by signal 3\r\n"},
};

class SeveralSignals : public testing::TestWithParam<BurstCase> {};

TEST_P(SeveralSignals, EndTheProgramOnceAsTheFirstAsks) {
  const BurstCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // The crash path's last bus call is a best effort outside what a signal
  // handler may do; ThreadSanitizer reports exactly that and ends the process.
  if (c.first == SIGQUIT) GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  const std::string record = drive.root() + "/calls.txt";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.record_file " << record << "\n";
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_EQ(varn_bench::StartShortMeasurement(program), "") << program.picture().Text();
  const pid_t target = c.to_controller ? program.ControllerPid() : program.pid();
  ASSERT_GT(target, 0);
  const size_t clears_before = SupplyClears(Slurp(record));
  ASSERT_EQ(::kill(target, c.first), 0);
  ASSERT_TRUE(Taken(target, c.first));
  // A crash path may already be over on the simulated bench: then the
  // second finds nobody, which is the same end.
  ::kill(target, c.second);
  EXPECT_EQ(program.WaitExit(20000), c.status) << program.picture().Text();
  EXPECT_EQ(SupplyClears(Slurp(record)), clears_before + 1) << Slurp(record);
  const std::string log = Slurp(drive.InstallDirectory() + "/VARN.LOG");
  const std::string last = LastLine(log);
  EXPECT_EQ(last.substr(last.find(" - ") + 3), c.last_event) << log;
  EXPECT_TRUE(program.ModesAsAtStart());
}

INSTANTIATE_TEST_SUITE_P(WithinMilliseconds, SeveralSignals, testing::ValuesIn(kBursts),
                         [](const testing::TestParamInfo<BurstCase>& c) {
                           return std::string(c.param.name);
                         });

// The guard itself ended without asking: no controller runs unguarded.
// It takes that as a stop from outside: the supply cleared, the event, the
// terminal back.
TEST(GuardEnded, TheControllerStopsAsFromOutside) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  const std::string record = drive.root() + "/calls.txt";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.record_file " << record << "\n";
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_EQ(varn_bench::StartShortMeasurement(program), "") << program.picture().Text();
  const pid_t controller = program.ControllerPid();
  ASSERT_GT(controller, 0);
  const size_t clears_before = SupplyClears(Slurp(record));
  ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
  EXPECT_EQ(program.WaitExit(5000), 128 + SIGKILL);
  ASSERT_TRUE(varn_guard_test::WaitUntil(
      [&] {
        program.Pump(10);
        return varn_guard_test::Gone(controller);
      },
      20000));
  EXPECT_EQ(SupplyClears(Slurp(record)), clears_before + 1) << Slurp(record);
  const std::string last = LastLine(Slurp(drive.InstallDirectory() + "/VARN.LOG"));
  EXPECT_EQ(last.substr(last.find(" - ") + 3),
            "Guard ended - program stopped, power supply cleared\r\n");
  EXPECT_TRUE(program.ModesAsAtStart());
}

// SIGHUP sent by hand, to both processes, while the terminal is there: the
// keyboard still works and the program goes on until it is quit.
TEST(Hangup, WithTheTerminalStillThereTheKeyboardGoesOnWorking) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {"cold"}, drive));
  ASSERT_TRUE(program.WaitFor("Present program state: Idle", 20000)) << program.picture().Text();
  const pid_t controller = program.ControllerPid();
  ASSERT_GT(controller, 0);
  ASSERT_EQ(::kill(controller, SIGHUP), 0);
  ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
  program.ReadFor(1000);
  EXPECT_EQ(program.WaitExit(0), -1) << "still running";
  program.Send("x");
  EXPECT_EQ(program.WaitExit(20000), 0) << program.picture().Text();
  const std::string log = Slurp(drive.InstallDirectory() + "/VARN.LOG");
  EXPECT_EQ(log.find("Terminal lost"), std::string::npos) << log;
  EXPECT_NE(LastLine(log).find("Programm verlassen"), std::string::npos) << log;
}

}  // namespace
