// The watchdog's own temperature reading hangs in the linux-gpib backend:
// the driver blocks on the I/O worker while the program's clock runs on at
// the wait point. The checks go on counting, the stop comes within the hang
// bound (the hang stop, or with current flowing the stop for the
// temperature missing as long), and the supply's one clear goes out
// through the worker the moment the hung read is over — idle and during a
// measurement.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/state.h"
#include "measurement/tick_service.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "tests/support/bench_drive.h"
#include "tests/support/fake_driver_clock.h"
#include "tests/support/program_harness.h"

namespace {

using namespace varn_test;

const std::string kFake = VARN_BINARY_DIR "/fixture_lib/libfake_gpib.so";

// The fake driver's controls, from the library the backend loads (the same
// path gives the same loaded library).
struct FakeDriver {
  FakeDriver() {
    handle = ::dlopen(kFake.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    reset = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_gpib_reset"));
    log = reinterpret_cast<const char* (*)()>(::dlsym(handle, "fake_gpib_log"));
    hold_read =
        reinterpret_cast<void (*)(const char*, int)>(::dlsym(handle, "fake_gpib_hold_read"));
    holding = reinterpret_cast<int (*)()>(::dlsym(handle, "fake_gpib_holding"));
    release = reinterpret_cast<void (*)()>(::dlsym(handle, "fake_gpib_release"));
    reset();
  }
  ~FakeDriver() {
    if (handle != nullptr) ::dlclose(handle);
  }
  void* handle = nullptr;
  void (*reset)() = nullptr;
  const char* (*log)() = nullptr;
  void (*hold_read)(const char*, int) = nullptr;
  int (*holding)() = nullptr;
  void (*release)() = nullptr;
};

// What the test's tick saw: the hold armed just before a check that will
// find the bus free after a valid temperature (and for a measurement with 1 A set and no read-out
// due), so that the reading which hangs is the check's own; the instant it
// began to hang, and the alarm of the stop, which releases it. The script
// follows the program rather than the clock.
struct Watch {
  FakeDriver* fake = nullptr;
  bool measuring = false;
  bool armed = false;
  int64_t held_at_ms = -1;
  bool held_in_check = false;
  int64_t alarm_at_ms = -1;
} watch;

constexpr int32_t kCallbacksPerCheck = 14;

bool CheckComesNextWithAFreeBus() {
  if (!TickHookInstalled() || State.WatchdogTicks != kCallbacksPerCheck - 1 || State.ReadBusy ||
      State.TemperatureOwed || State.ChecksWithoutTemperature != 0)
    return false;
  if (!watch.measuring) return true;
  return State.NextReadTime > State.MeasurementTime + 2 &&
         std::string(watch.fake->log()).find("ibwrt 16 Current 1.00") != std::string::npos;
}

void WatchTick() {
  auto& sim = static_cast<platform::sim::SimPlatform&>(platform::Current());
  if (!watch.armed && CheckComesNextWithAFreeBus()) {
    watch.fake->hold_read("TC", 3600000);  // a bound for a broken run only
    watch.armed = true;
  }
  if (watch.held_at_ms < 0 && watch.fake->holding() != 0) {
    watch.held_at_ms = sim.NowMs();
    watch.held_in_check = InCallback();
  }
  if (watch.alarm_at_ms < 0 && sim.CurrentTone() == 5000) {
    watch.alarm_at_ms = sim.NowMs();
    watch.fake->release();
    sim.TypeAt(sim.NowMs() + 60000, " ");  // the operator comes to the fatal screen
  }
}

constexpr const char* kHangStop = "Program hangs, probably caused by GPIB BUS Error";
constexpr const char* kBlindStop =
    "No cable temperature for 125 s - Program aborted. Please check measurement setup.";

struct HeldReading {
  const char* name;
  bool measuring;
  const char* stop;  // the one event that ends the run
};

void PrintTo(const HeldReading& c, std::ostream* out) { *out << c.name; }

class DriverHang : public ::testing::TestWithParam<HeldReading> {};

TEST_P(DriverHang, TheWatchdogsOwnReadingIsAHangAndTheSupplyIsClearedOnce) {
  const HeldReading& c = GetParam();
  FakeDriver fake;
  ASSERT_NE(fake.handle, nullptr) << kFake;
  ProgramHarness h;
  ASSERT_TRUE(PrepareBenchDrive(h.drive_c()));
  h.WriteGpibConfig("GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.library " + kFake +
                    "\nboard GPIB0 index 0\n"
                    "device power board GPIB0 pad 5 timeout_ms 3000\n"
                    "device prema1 board GPIB0 pad 7 timeout_ms 3000\n");
  h.options().time_limit_ms = 7200000;
  // The measurement from 1 A to 2 A, each key as the program waits for one.
  if (c.measuring) h.sim().Type("snjn1\r2\r1\r j\r\x1bj");
  watch = Watch{&fake, c.measuring};
  h.sim();                         // the machine that gets the tick handler
  UseMachineClockIn(fake.handle);  // the driver's calls take the program's time
  platform::SetTickHandler(&WatchTick);
  ::setenv("FAKE_GPIB_BENCH", "1", 1);
  // The driver's own configuration, which the library reads first.
  const std::string driver_config = h.drive_c() + "/gpib.conf";
  std::ofstream(driver_config) << "interface {\n  minor = 0\n  board_type = \"ni_pci\"\n}\n";
  ::setenv("IB_CONFIG", driver_config.c_str(), 1);
  const RunOutcome outcome = h.Run();
  ::unsetenv("FAKE_GPIB_BENCH");
  ::unsetenv("IB_CONFIG");
  fake.release();  // a run that went wrong leaves no read hanging

  EXPECT_EQ(outcome.exit_code, 1) << h.Log() << "\n" << fake.log();
  ASSERT_GE(watch.held_at_ms, 0) << "no reading held";
  EXPECT_TRUE(watch.held_in_check) << "the reading that hung was the check's own";
  ASSERT_GE(watch.alarm_at_ms, 0) << "no stop";
  EXPECT_LE(watch.alarm_at_ms, watch.held_at_ms + 14000 + 125000) << "within the hang bound";
  // The held check counts a check without a temperature, and every check
  // after it counts one more of each: with no current the hang count runs
  // out, with 1 A flowing the count of checks without a temperature runs
  // out first, one check earlier.
  const std::string events = h.Log();
  EXPECT_TRUE(HasEvent(events, c.stop)) << events;
  const char* other = c.stop == kHangStop ? kBlindStop : kHangStop;
  EXPECT_FALSE(HasEvent(events, other)) << events;

  // The supply is the first device the program looked up: 16.
  const std::string log = fake.log();
  ASSERT_EQ(log.find("ibdev 0 5 "), log.find("ibdev "));
  const size_t held = log.rfind("ibrd 17 ");
  ASSERT_NE(held, std::string::npos);
  if (c.measuring) {
    EXPECT_NE(log.substr(0, held).find("ibwrt 16 Current 1.00"), std::string::npos)
        << "1 A flowed when the reading hung:\n"
        << log;
  }
  const std::vector<std::string> after = Lines(log.substr(held));
  ASSERT_GE(after.size(), 2u) << log;
  EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()),
            std::vector<std::string>{"ibclr 16"})
      << "one clear of the supply after the hung read, and nothing else";
  // The clear went out at its first attempt: neither the screen nor the log
  // has anything else to say about it.
  const std::vector<std::string> screen = h.FatalScreen();
  ASSERT_FALSE(screen.empty());
  for (const std::string& row : screen) EXPECT_EQ(row.find("cleared"), std::string::npos) << row;
  EXPECT_EQ(h.Log().find("cleared"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LinuxGpib, DriverHang,
                         ::testing::Values(HeldReading{"Idle", false, kHangStop},
                                           HeldReading{"Measuring", true, kBlindStop}),
                         [](const ::testing::TestParamInfo<HeldReading>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
