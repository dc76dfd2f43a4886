// A crash while a safety stop's clear is still owed: the fatal screen is
// trying the clear again on a bus that refuses it, SIGQUIT comes, the
// crash path's own clear cannot go out either, and the guard clears.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/program_terminal.h"
#include "tests/guard/guard_fixture.h"
#include "tests/support/bench_drive.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::TerminalSession;
using varn_guard_test::LastLine;
using varn_guard_test::Slurp;

TEST(CrashWithAClearOwed, TheGuardClearsWhatTheCrashPathCouldNot) {
#if defined(__SANITIZE_THREAD__)
  // The crash path's last bus call is a best effort outside what a signal
  // handler may do; ThreadSanitizer reports exactly that and ends the process.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const std::string fake = std::string(VARN_BINARY_DIR) + "/fixture_lib/libfake_gpib.so";
  ASSERT_TRUE(std::filesystem::exists(fake)) << fake;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  BenchDrive drive;
  ASSERT_TRUE(drive.ok());
  // The fake multimeter reads 20 deg C: the first check stops for over-temperature.
  InfoRecord settings = varn_test::BenchSettings();
  settings.MaxCableTemperature = 10;
  varn_test::WriteSettings(drive.root(), settings);
  std::ofstream(drive.InstallDirectory() + "/GPIB.CFG", std::ios::trunc)
      << "GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.library " << fake << "\n"
      << "board GPIB0 index 0 timeout_ms 1000\n"
         "device power board GPIB0 pad 5 timeout_ms 1000\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 1000\n";
  const std::string calls = drive.root() + "/calls.log";
  ::setenv("FAKE_GPIB_BENCH", "1", 1);
  ::setenv("FAKE_GPIB_LOG", calls.c_str(), 1);
  // The set-up's two clears work; in the controller none after them does.
  ::setenv("FAKE_GPIB_CLEARS_THAT_WORK", "2", 1);
  varn_guard_test::UseDriverConfiguration(drive.root());
  TerminalSession program;
  const bool started = program.Start(varn_bench::VarnBinary(), {}, drive);
  ::unsetenv("FAKE_GPIB_BENCH");
  ::unsetenv("FAKE_GPIB_LOG");
  ::unsetenv("FAKE_GPIB_CLEARS_THAT_WORK");
  ::unsetenv("IB_CONFIG");
  ASSERT_TRUE(started);
  ASSERT_TRUE(program.WaitFor("Power supply not cleared yet - trying again", 30000))
      << program.picture().Text();
  ASSERT_EQ(::kill(program.pid(), SIGQUIT), 0);
  EXPECT_EQ(program.WaitExit(20000), 128 + SIGQUIT) << program.picture().Text();
  const std::string log = Slurp(drive.InstallDirectory() + "/VARN.LOG");
  const std::string last = LastLine(log);
  EXPECT_EQ(last.substr(last.find(" - ") + 3),
            "Program ended by signal 3 - power supply cleared by the guard\r\n")
      << log;
  // The last clear on the bus is the guard's, and it went out.
  const std::string record = Slurp(calls);
  const size_t last_clear = record.rfind("ibclr ");
  ASSERT_NE(last_clear, std::string::npos);
  const std::string line = record.substr(last_clear, record.find('\n', last_clear) - last_clear);
  EXPECT_EQ(line.find("failed"), std::string::npos) << record;
  EXPECT_NE(record.find(" failed", record.find("ibclr ")), std::string::npos)
      << "the controller's clears were refused: " << record;
  EXPECT_TRUE(program.ModesAsAtStart());
}

}  // namespace
