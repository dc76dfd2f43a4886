// Whole measurements, typed as an operator types them, run in virtual time
// against the simulated bench: the event log, the personal file and the
// status screen at chosen instants against expected files, the preview's
// figures against the real run, and what reached the power supply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "gpib/simbench.h"
#include "tests/operator/run_support.h"
#include "tests/support/program_harness.h"

namespace operator_test {
namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

const std::string kLog = "C:\\VARN\\VARN.LOG";

class MeasurementRun : public ::testing::Test {
 protected:
  MeasurementRun() {
    h_.options().record_transcript = true;
    h_.WriteGpibConfig(BenchConfig());
    WriteSettings(h_);
    h_.sim();
  }
  ProgramHarness h_;
  KeyScript keys_{h_};
  std::vector<ScreenShot> shots_;

  // The screen kept the first time the state is seen at a tick.
  void ShotWhen(const std::string& name, std::function<bool(int64_t)> when) {
    ScreenShot shot;
    shot.name = name;
    shot.when = std::move(when);
    shots_.push_back(std::move(shot));
  }
  const ScreenShot& Shot(const std::string& name) {
    for (const ScreenShot& s : shots_)
      if (s.name == name) return s;
    static ScreenShot none;
    return none;
  }
  RunOutcome Run() {
    ScreenWatch watch(h_.sim(), &shots_);
    return h_.Run();
  }
  std::string Log() { return h_.File(kLog); }
  // The screens of the waits for a key that contain the text.
  std::vector<std::string> Waits(const std::string& text) {
    return h_.sim().KeyWaitScreensWith(text);
  }
};

// The first start makes the event log: its screen takes the first key.
void FirstStart(KeyScript& keys) { keys.At(2000).Keys("\r"); }

// Upwards from 1 A to 2 A in one step, 4 values, 30 s interval, with a
// personal file: the preview's example, run to its end.
TEST_F(MeasurementRun, UpwardsToTheMaximumWithPersonalFile) {
  FirstStart(keys_);
  keys_.At(30000).Keys("s");
  keys_.Keys("n");                     // no extra temperatures
  keys_.Keys("jn");                    // upwards only
  keys_.Keys("1\r2\r1\r");             // minimum, maximum, step
  keys_.Keys(" j");                    // the preview's page, confirmed
  keys_.Keys("run1\r ");               // the personal file, then its "Press any key"
  keys_.Keys("21.5\rj");               // the environment temperature, confirmed
  keys_.At(1700000).Keys(" ", 10000);  // "Stoped because: last current value"
  keys_.Keys(" ", 10000);              // "Finished measurement"
  keys_.Keys("x");

  ShotWhen("idle", [](int64_t now) { return now >= 20000; });
  ShotWhen("readout", [](int64_t) {
    return State.Running && State.MeasurementTime >= 600 &&
           State.ProgramState == "Reading Out GPIB Devices";
  });
  ShotWhen("end", [](int64_t now) { return now >= 1715000; });

  const RunOutcome out = Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << "at " << out.at_ms << " ms";
  EXPECT_EQ(out.exit_code, 0);

  const std::string log = Log();
  ExpectGolden("upwards_event_log.txt", log);
  ExpectGolden("upwards_personal_file.txt", h_.File("C:\\VARN\\run1.log"));

  // The preview: the example's figures.
  const std::vector<std::string> pages = Waits("Press any key to continue");
  ASSERT_FALSE(pages.empty());
  const std::string preview = TrimmedRows(pages[0]);
  EXPECT_NE(preview.find("Setting Current to:  1.00\n           Waiting now: 938 seconds\n"
                         "Setting Current to:  2.00\n           Waiting now: 1338 seconds\n"
                         "Expected measurement time: 2276 seconds,       or     0.63 hours\n"),
            std::string::npos)
      << preview;

  // The real run holds each setting for the hold time of the one before
  // it (0 A: 538 s, 1 A: 938 s), from second 8 on: 792 s shorter than the
  // preview. A change that falls into a read-out waits for its end (the
  // first one always does: the read-out of second 4 lasts 12.4 s).
  const int32_t first = EventSeconds(log, "Setting new current to   1.00 A");
  const int32_t second = EventSeconds(log, "Setting new current to   2.00 A");
  const int32_t end = EventSeconds(log, "Stoped because: finished measurement");
  const int32_t waits[] = {first - 8, second - first - 538, end - second - 938};
  for (int32_t wait : waits) {
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, 13);
  }
  EXPECT_EQ(end - waits[0] - waits[1] - waits[2], 2276 - 792);

  // Both boxes of the end, the first over the screen of the change, the
  // second over the idle screen; the supply at 0 A before the first.
  const std::vector<std::string> first_box = Waits("Stoped because: last current value");
  ASSERT_EQ(first_box.size(), 1u);
  EXPECT_NE(first_box[0].find("Present program state: Setting new Current Value"), std::string::npos);
  const std::vector<std::string> second_box = Waits("Finished measurement");
  ASSERT_EQ(second_box.size(), 1u);
  EXPECT_NE(second_box[0].find("Present program state: Idle"), std::string::npos);
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  EXPECT_EQ(bench->SetCurrentA(), 0);
  const std::vector<std::string> to_supply = bench->Commands("power");
  const std::vector<std::string> settings = [&] {
    std::vector<std::string> s;
    for (const std::string& c : to_supply)
      if (c.rfind("Current ", 0) == 0) s.push_back(c);
    return s;
  }();
  const std::vector<std::string> expected_settings = {"Current 0", "Current 1.00", "Current 2.00",
                                                      "Current 0.00"};
  EXPECT_EQ(settings, expected_settings);

  // The status screen at three instants.
  ASSERT_TRUE(Shot("idle").taken);
  ASSERT_TRUE(Shot("readout").taken);
  ASSERT_TRUE(Shot("end").taken);
  ExpectGolden("upwards_screen_idle.txt", Shot("idle").text + "\n");
  ExpectGolden("upwards_screen_readout.txt", Shot("readout").text + "\n");
  ExpectGolden("upwards_screen_end.txt", Shot("end").text + "\n");
  for (const char* name : {"idle", "readout", "end"}) {
    const ScreenShot& s = Shot(name);
    EXPECT_EQ(s.Attr(1, 1), 0x07) << name;
    EXPECT_EQ(s.Attr(1, 3), 0x0C) << name;
    EXPECT_EQ(s.Attr(1, 4), 0x07) << name;
    EXPECT_EQ(s.Attr(1, 16), 0x09) << name;
    EXPECT_EQ(s.Attr(1, 22), 0x09) << name;
    EXPECT_EQ(s.Attr(1, 24), 0x07) << name;
  }
  EXPECT_EQ(Shot("readout").Row(3).substr(0, 47),
            "Present program state: Reading Out GPIB Devices");
  EXPECT_EQ(Shot("end").Row(3).substr(0, 27), "Present program state: Idle");
}

}  // namespace
}  // namespace operator_test
