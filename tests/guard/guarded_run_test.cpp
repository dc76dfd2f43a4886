// The guard proven end to end on the real backends: the built program on
// a pseudo-terminal, its controller ended without asking (SIGKILL, signal
// 32, which no handler can take) or frozen (SIGSTOP) while a current is
// set. The guard clears the supply through its own way onto the bus (a
// new connection to the adapter, its own instance of the driver library),
// logs why, gives the terminal its modes back and exits with the
// controller's status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "bench/program_terminal.h"
#include "tests/gpib/prologix/adapter_server.h"
#include "tests/guard/bench_behind_adapter.h"
#include "tests/guard/guard_fixture.h"

namespace {

using varn_bench::BenchDrive;
using varn_bench::TerminalSession;
using varn_guard_test::LastLine;
using varn_guard_test::Slurp;

constexpr int kPowerPad = 5;

enum class Bus { Adapter, Driver };
enum class Ending { Kill, Signal32, Freeze };

struct Case {
  const char* name;
  Bus bus;
  Ending ending;
  bool adapter_gone = false;  // the adapter is down when the guard comes
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"AdapterKill", Bus::Adapter, Ending::Kill},
    {"AdapterSignal32", Bus::Adapter, Ending::Signal32},
    {"AdapterFreeze", Bus::Adapter, Ending::Freeze},
    {"AdapterGoneKill", Bus::Adapter, Ending::Kill, true},
    {"DriverKill", Bus::Driver, Ending::Kill},
    {"DriverSignal32", Bus::Driver, Ending::Signal32},
    {"DriverFreeze", Bus::Driver, Ending::Freeze},
};

using varn_guard_test::BenchBehindAdapter;

class GuardedRun : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok());
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::ofstream config(drive_.InstallDirectory() + "/GPIB.CFG", std::ios::trunc);
    config << "GPIB.CFG 1\n";
    if (GetParam().bus == Bus::Adapter) {
      adapter_ = std::make_unique<prologix_test::AdapterServer>(instruments_, 120000);
      config << "backend prologix\nprologix.address 127.0.0.1:" << adapter_->port() << "\n";
    } else {
      const std::string fake = std::string(VARN_BINARY_DIR) + "/fixture_lib/libfake_gpib.so";
      ASSERT_TRUE(std::filesystem::exists(fake)) << fake;
      config << "backend linux-gpib\nlinux_gpib.library " << fake << "\n";
      calls_ = drive_.root() + "/calls.log";
      ::setenv("FAKE_GPIB_BENCH", "1", 1);
      ::setenv("FAKE_GPIB_LOG", calls_.c_str(), 1);
      varn_guard_test::UseDriverConfiguration(drive_.root());
    }
    config << "board GPIB0 index 0 timeout_ms 1000\n"
              "device power board GPIB0 pad 5 timeout_ms 1000\n"
              "device prema1 board GPIB0 pad 7 timeout_ms 1000\n";
  }

  void TearDown() override {
    ::unsetenv("FAKE_GPIB_BENCH");
    ::unsetenv("FAKE_GPIB_LOG");
    ::unsetenv("IB_CONFIG");
  }

  // Device clears of the supply so far: on the adapter's bus, or the
  // driver calls of every process that loaded the fake library.
  int SupplyClears() const {
    if (adapter_) return instruments_.Clears(kPowerPad);
    const std::string calls = Slurp(calls_);
    int count = 0;
    for (size_t at = calls.find("ibclr "); at != std::string::npos;
         at = calls.find("ibclr ", at + 1))
      ++count;
    return count;
  }

  std::string Log() const { return Slurp(drive_.InstallDirectory() + "/VARN.LOG"); }

  BenchDrive drive_;
  BenchBehindAdapter instruments_;
  std::unique_ptr<prologix_test::AdapterServer> adapter_;
  std::string calls_;
};

TEST_P(GuardedRun, TheGuardClearsTheSupplyWhenTheControllerDiesOrFreezes) {
  const Case& c = GetParam();
  TerminalSession program;
  ASSERT_TRUE(program.Start(varn_bench::VarnBinary(), {}, drive_));
  ASSERT_EQ(varn_bench::StartShortMeasurement(program), "") << program.picture().Text();
  // The first current is set at the measurement's second 8.
  ASSERT_TRUE(varn_guard_test::WaitUntil(
      [&] { return Log().find("Setting new current to   1.00 A") != std::string::npos; }, 30000))
      << program.picture().Text();
  const pid_t controller = program.ControllerPid();
  ASSERT_GT(controller, 0);
  const int clears_before = SupplyClears();
  const int connections_before = adapter_ ? adapter_->Connections() : 0;
  const int sig = c.ending == Ending::Kill ? SIGKILL : c.ending == Ending::Signal32 ? 32 : SIGSTOP;
  if (c.adapter_gone) adapter_->Down(60000);
  ASSERT_EQ(::kill(controller, sig), 0);
  // A freeze is seen after two check periods without a heartbeat (27.7 s).
  const int status = program.WaitExit(c.ending == Ending::Freeze ? 60000 : 20000);
  EXPECT_EQ(status, 128 + (c.ending == Ending::Signal32 ? 32 : SIGKILL))
      << program.picture().Text();
  EXPECT_NE(::kill(controller, 0), 0) << "the controller is gone";
  if (c.adapter_gone) {
    // A clear that could not go out is never logged as one that did.
    EXPECT_EQ(SupplyClears(), clears_before);
    EXPECT_EQ(LastLine(Log()).substr(LastLine(Log()).find(" - ") + 3),
              "Program ended by signal 9 - power supply could not be cleared by the guard!\r\n");
    EXPECT_TRUE(program.ModesAsAtStart());
    return;
  }
  EXPECT_EQ(SupplyClears(), clears_before + 1);
  if (adapter_) {
    EXPECT_GT(adapter_->Connections(), connections_before) << "a connection of its own";
  }
  const std::string last = LastLine(Log());
  if (c.ending == Ending::Freeze) {
    EXPECT_NE(last.find(" - Program frozen (no heartbeat for "), std::string::npos) << last;
    EXPECT_NE(last.find(" s), ended by signal 9 - power supply cleared by the guard\r\n"),
              std::string::npos)
        << last;
  } else {
    const std::string text = "Program ended by signal " + std::to_string(status - 128) +
                             " - power supply cleared by the guard\r\n";
    EXPECT_NE(last.find(text), std::string::npos) << last;
  }
  EXPECT_TRUE(program.ModesAsAtStart());
}

INSTANTIATE_TEST_SUITE_P(OnTheRealBackends, GuardedRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
