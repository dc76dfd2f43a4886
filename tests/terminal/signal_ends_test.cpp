// Every signal that would end the process by its default action, sent to
// the built program during a measurement on the simulated bench, under a
// pseudo-terminal: the supply gets its one clear, the event log says what
// it must, the terminal gets its modes back, and the exit status tells a
// stop from outside (code 1) from a crash (the signal itself).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/program_terminal.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::TerminalSession;

enum class End { Stop, Crash };

struct SignalCase {
  const char* name;
  int sig;  // 0: the first real-time signal, -1: the last
  End end;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

const SignalCase kSignals[] = {
    {"Term", SIGTERM, End::Stop},    {"Int", SIGINT, End::Stop},
    {"Usr1", SIGUSR1, End::Stop},    {"Usr2", SIGUSR2, End::Stop},
    {"Alrm", SIGALRM, End::Stop},    {"Vtalrm", SIGVTALRM, End::Stop},
    {"Prof", SIGPROF, End::Stop},    {"Stkflt", SIGSTKFLT, End::Stop},
    {"Io", SIGIO, End::Stop},        {"Pwr", SIGPWR, End::Stop},
    {"FirstRealTime", 0, End::Stop}, {"LastRealTime", -1, End::Stop},
    {"Quit", SIGQUIT, End::Crash},   {"Sys", SIGSYS, End::Crash},
    {"Trap", SIGTRAP, End::Crash},   {"Xcpu", SIGXCPU, End::Crash},
    {"Segv", SIGSEGV, End::Crash},   {"Abrt", SIGABRT, End::Crash},
};

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

size_t SupplyClears(const std::string& record) {
  size_t count = 0;
  for (size_t at = record.find(" power Clear"); at != std::string::npos;
       at = record.find(" power Clear", at + 1))
    ++count;
  return count;
}

std::string LastLine(const std::string& text) {
  if (text.size() < 2) return text;
  const size_t start = text.rfind("\r\n", text.size() - 3);
  return text.substr(start == std::string::npos ? 0 : start + 2);
}

class SignalEnds : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalEnds, ClearTheSupplyOnceRestoreTheTerminalAndEndAsTheyShould) {
  const SignalCase& c = GetParam();
#if defined(__SANITIZE_THREAD__)
  // The crash path's last bus call is a best effort outside what a signal
  // handler may do; ThreadSanitizer reports exactly that and ends the process.
  if (c.end == End::Crash) GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const int sig = c.sig == 0 ? SIGRTMIN : c.sig < 0 ? SIGRTMAX : c.sig;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  const std::filesystem::path record = drive.root() + "/calls.txt";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.record_file " << record.string() << "\n";
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  const std::string missing = varn_bench::StartShortMeasurement(program);
  ASSERT_EQ(missing, "") << program.picture().Text();
  const size_t clears_before = SupplyClears(Slurp(record));
  ASSERT_GE(clears_before, 1u);  // the set-up's own
  ASSERT_EQ(kill(program.pid(), sig), 0);
  const int status = program.WaitExit(20000);
  EXPECT_EQ(status, c.end == End::Stop ? 1 : 128 + sig) << program.picture().Text();
  EXPECT_EQ(SupplyClears(Slurp(record)), clears_before + 1) << Slurp(record);
  EXPECT_TRUE(program.ModesAsAtStart());
  const std::string log = Slurp(drive.InstallDirectory() + "/VARN.LOG");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "no torn line";
  if (c.end == End::Stop)
    EXPECT_NE(LastLine(log).find("Program stopped from outside - power supply cleared"),
              std::string::npos)
        << LastLine(log);
  else
    EXPECT_EQ(LastLine(log).find("stopped"), std::string::npos) << LastLine(log);
}

INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, SignalEnds, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<SignalCase>& c) {
                           return std::string(c.param.name);
                         });

// Ctrl-C typed during a read-out (its settling waits take 12.4 s) is the
// emergency stop: the supply's one clear, the stop's event, exit code 1,
// the terminal's modes back; within a second, not after the read-out.
TEST(CtrlC, DuringAReadOutIsAStopFromOutside) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  const std::filesystem::path record = drive.root() + "/calls.txt";
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.record_file " << record.string() << "\n";
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_EQ(varn_bench::StartShortMeasurement(program), "") << program.picture().Text();
  ASSERT_TRUE(program.WaitFor("Reading Out GPIB Devices", 20000)) << program.picture().Text();
  program.ReadFor(1000);  // well inside the cable drop's settling
  const size_t clears_before = SupplyClears(Slurp(record));
  const auto typed = std::chrono::steady_clock::now();
  program.Send("\x03");
  const int status = program.WaitExit(20000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - typed)
                      .count();
  std::fprintf(stderr, "Ctrl-C to the end of the process: %lld ms\n", static_cast<long long>(ms));
  EXPECT_EQ(status, 1) << program.picture().Text();
  EXPECT_LT(ms, 2000) << "taken inside the read-out's wait";
  EXPECT_EQ(SupplyClears(Slurp(record)), clears_before + 1) << Slurp(record);
  EXPECT_TRUE(program.ModesAsAtStart());
  EXPECT_NE(LastLine(Slurp(drive.InstallDirectory() + "/VARN.LOG"))
                .find("Program stopped from outside - power supply cleared"),
            std::string::npos);
}

// A write past the file-size limit: no SIGXFSZ ends the process; the write
// fails, and the stop's event that does not fit is reported as a failed
// write is (the stop goes on to its end, exit code 1).
TEST(FileSizeLimit, AWritePastItIsAFailedWriteNotTheEnd) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_TRUE(program.WaitFor("Present program state: Idle", 20000)) << program.picture().Text();
  const std::string log_path = drive.InstallDirectory() + "/VARN.LOG";
  const std::string log_before = Slurp(log_path);
  const rlimit limit{log_before.size() + 10, log_before.size() + 10};
  ASSERT_EQ(prlimit(program.ControllerPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(20000), 1) << program.picture().Text();
  EXPECT_TRUE(program.picture().Contains("fWriteEvent nicht m")) << program.picture().Text();
  EXPECT_EQ(Slurp(log_path), log_before) << "the line that did not fit is not there in part";
  EXPECT_TRUE(program.ModesAsAtStart());
}

// A safety stop on a drive that takes no more lines (the file-size limit
// set on the running program, as a full disk would): the over-temperature
// stop clears the supply and shows its fatal screen with nobody at the
// keys, and tells there, after the clear, the event it could not write.
TEST(FileSizeLimit, ASafetyStopThatCannotLogClearsWithoutAKey) {
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  // Just below the maximum of 80 deg C and warming: the first checks see it.
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::app)
      << "sim.cable_start_c 79\nsim.fault.extra_heating_w 20\n";
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive));
  ASSERT_TRUE(program.WaitFor("Present program state: Idle", 20000)) << program.picture().Text();
  const std::string log_path = drive.InstallDirectory() + "/VARN.LOG";
  const std::string log_before = Slurp(log_path);
  const rlimit limit{log_before.size() + 10, log_before.size() + 10};
  ASSERT_EQ(prlimit(program.ControllerPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(program.WaitFor("Power supply cleared", 60000)) << program.picture().Text();
  const std::string screen = program.picture().Text();
  EXPECT_NE(screen.find("Cable Temperature exeeded MaxTemp"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Schwerer Fehler: fWriteEvent nicht m\xC3\xB6glich!!"), std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("non-fatal error!"), std::string::npos) << screen;
  EXPECT_EQ(Slurp(log_path), log_before) << "the line that did not fit is not there in part";
  program.Send(" ");
  EXPECT_EQ(program.WaitExit(20000), 1) << program.picture().Text();
  EXPECT_TRUE(program.ModesAsAtStart());
}

}  // namespace
