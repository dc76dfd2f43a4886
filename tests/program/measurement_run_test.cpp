// Whole measurements, typed as an operator types them, run in virtual time
// against the simulated bench: the event log, the personal file and the
// status screen at chosen instants against expected files, the preview's
// figures against the real run, and what reached the power supply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/state.h"
#include "simbench/simbench.h"
#include "tests/support/program_harness.h"

namespace varn_test {
namespace {

using varn_test::ProgramHarness;
using varn_test::RunOutcome;

const std::string kLog = "C:\\VARN\\VARN.LOG";

class MeasurementRun : public ::testing::Test {
 protected:
  MeasurementRun() {
    h_.options().record_transcript = true;
    h_.WriteGpibConfig(SimBenchConfig());
    WriteSettings(h_.drive_c(), BenchSettings());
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
  EXPECT_NE(first_box[0].find("Present program state: Setting new Current Value"),
            std::string::npos);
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

// The instants of the current changes and of the end, from the log.
std::vector<int32_t> ChangeInstants(const std::string& log) {
  std::vector<int32_t> instants;
  for (std::string line : Lines(log)) {
    if (line.find(" - Setting new current to ") == std::string::npos &&
        line.find(" - Stoped because: finished measurement") == std::string::npos)
      continue;
    instants.push_back(std::atoi(line.c_str()));
  }
  return instants;
}

// Up and down from 0.5 A to 3 A in steps of 0.5 A with the five extra
// temperatures and no personal file: eleven settings, two preview pages.
TEST_F(MeasurementRun, UpAndDownWithExtraTemperatures) {
  FirstStart(keys_);
  keys_.At(30000).Keys("s");
  keys_.Keys("j");              // extra temperatures
  keys_.Keys("jj");             // upwards and downwards
  keys_.Keys("0.5\r3\r0,5\r");  // minimum, maximum, step
  keys_.Keys("  j");            // two preview pages, confirmed
  keys_.Keys("\r");             // no personal file
  keys_.Keys("\x1bj");          // the environment temperature kept
  keys_.At(11500000).Keys("  x", 10000);

  const RunOutcome out = Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << "at " << out.at_ms << " ms";
  EXPECT_EQ(out.exit_code, 0);
  const std::string log = Log();
  ExpectGolden("up_and_down_event_log.txt", log);

  // The preview: ten settings on the first page, the eleventh on the second.
  const std::vector<std::string> pages = Waits("Press any key to continue");
  ASSERT_GE(pages.size(), 2u);
  const std::string page1 = TrimmedRows(pages[0]);
  const std::string page2 = TrimmedRows(pages[1]);
  EXPECT_EQ(page1.find("Expected measurement time"), std::string::npos);
  EXPECT_NE(page1.find("Setting Current to:  3.00\n           Waiting now: 1338 seconds\n"),
            std::string::npos);
  EXPECT_EQ(page2.substr(0, page2.find("-----")),
            "Setting Current to:  0.50\n           Waiting now: 671 seconds\n"
            "Expected measurement time: 10718 seconds,       or     2.98 hours\n" +
                std::string(20, '\n'));

  // Settings 0.5 .. 3 .. 0.5, each held for the hold time of the one
  // before it; a change waits at most for one read-out in progress.
  const std::vector<int32_t> at = ChangeInstants(log);
  const double settings[] = {0, 0.5, 1, 1.5, 2, 2.5, 3, 2.5, 2, 1.5, 1, 0.5};
  ASSERT_EQ(at.size(), 12u);
  int32_t waited = at[0] - 8;
  for (size_t i = 1; i < at.size(); ++i) {
    const int32_t hold = static_cast<int32_t>(std::nearbyint(settings[i - 1] / 3 * 800 + 538));
    EXPECT_GE(at[i] - at[i - 1], hold) << i;
    EXPECT_LE(at[i] - at[i - 1], hold + 19) << i;
    waited += at[i] - at[i - 1] - hold;
  }
  // 8 s, the hold time of 0 A, the preview's total less the hold time of
  // the last setting.
  EXPECT_EQ(at.back() - waited, 8 + 538 + 10718 - 671);

  // Every data row has the five extra temperatures: 15 columns.
  for (const std::string& line : Lines(log)) {
    if (line.find(";;") == std::string::npos) continue;
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 14) << line;
  }
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  const std::vector<std::string> to_dmm = bench->Commands("prema1");
  EXPECT_NE(std::find(to_dmm.begin(), to_dmm.end(), "m9"), to_dmm.end());
  EXPECT_EQ(bench->SetCurrentA(), 0);
  EXPECT_TRUE(Waits("Please enter filename for your personal output file.").size() >= 1);
  EXPECT_TRUE(h_.File("C:\\VARN\\.log").empty());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n') > 300, true);
}

// Keys during a run: the shunt resistance refused, the change postponed,
// the clock opened, the stop asked twice (No preselected), then x idle.
TEST_F(MeasurementRun, KeysDuringARun) {
  FirstStart(keys_);
  keys_.At(30000).Keys("s");
  keys_.Keys("n");
  keys_.Keys("jn");
  keys_.Keys("1\r2\r1\r");
  keys_.Keys(" j");
  keys_.Keys("\r");
  keys_.Keys("\x1bj");
  // Keys typed during a read-out wait for its end; an answer comes 15 s
  // after its command, so that every box is seen waiting.
  keys_.At(100000).Keys("h ", 15000);   // refused, the message closed
  keys_.At(130000).Keys("A");           // ten seconds more for the setting
  keys_.At(145000).Keys("vj", 15000);   // the clock, left as it is
  keys_.At(175000).Keys("s\r", 15000);  // the stop question: Enter is No
  keys_.At(205000).Keys("Sj", 15000);   // stopped
  keys_.At(240000).Keys("x");           // idle: no question

  ShotWhen("before postponing", [](int64_t now) { return now >= 129000; });
  ShotWhen("after postponing", [](int64_t now) { return now >= 144000; });
  ShotWhen("stopped", [](int64_t now) { return now >= 235000; });

  const RunOutcome out = Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << "at " << out.at_ms << " ms";
  EXPECT_EQ(out.exit_code, 0);
  const std::string log = Log();
  ExpectGolden("keys_during_a_run_event_log.txt", log);

  EXPECT_EQ(Waits("Sorry, Measurement in Progress").size(), 1u);
  EXPECT_TRUE(Waits("Is this the actual shunt resistance?").empty());
  EXPECT_EQ(Waits("Ist die Uhrzeit korrekt?").size(), 1u);
  EXPECT_EQ(Waits("stop the measurement?").size(), 2u);
  EXPECT_TRUE(Waits("Quit Program although a").empty());

  // The postponing key moves the change on by 10 s (not the 100 s of the help line).
  auto seconds_at = [](const ScreenShot& s, int row) {
    const std::string text = s.Row(row);
    return std::atoi(text.c_str() + text.find(": ") + 2);
  };
  const ScreenShot& before = Shot("before postponing");
  const ScreenShot& after = Shot("after postponing");
  ASSERT_TRUE(before.taken && after.taken);
  EXPECT_EQ(
      seconds_at(after, 4) + seconds_at(after, 6) - seconds_at(before, 4) - seconds_at(before, 6),
      10);

  // Stopped: the supply at 0 A, the event, "Idle", the last wanted current still shown.
  const std::vector<std::string> events = EventTexts(log);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Measurement Stoped!"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Stoped because: finished measurement"), 0);
  const ScreenShot& stopped = Shot("stopped");
  ASSERT_TRUE(stopped.taken);
  EXPECT_EQ(Trimmed(stopped.Row(3)), "Present program state: Idle");
  EXPECT_EQ(Trimmed(stopped.Row(7)), "Currently Wanted Current:   1.00");
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  const std::vector<std::string> to_supply = bench->Commands("power");
  ASSERT_GE(to_supply.size(), 2u);
  EXPECT_EQ(to_supply[to_supply.size() - 2], "Current 0.00");
  EXPECT_EQ(to_supply.back(), "Current?");
}

// x during a run asks, with No preselected; a yes ends the program
// cleanly, the supply cleared by the quit.
TEST_F(MeasurementRun, QuitDuringARunAsksFirst) {
  FirstStart(keys_);
  keys_.At(30000).Keys("s");
  keys_.Keys("n");
  keys_.Keys("nj");
  keys_.Keys("1\r2\r1\r");
  keys_.Keys(" j");
  keys_.Keys("\r");
  keys_.Keys("\x1bj");
  keys_.At(100000).Keys("x\r", 15000);
  keys_.At(130000).Keys("Xj", 15000);

  const RunOutcome out = Run();
  ASSERT_EQ(out.kind, RunOutcome::Exited) << "at " << out.at_ms << " ms";
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_LT(out.at_ms, 150000);
  const std::vector<std::string> asked = Waits("Quit Program although a");
  ASSERT_EQ(asked.size(), 2u);
  // No preselected: its button has the double lines.
  const std::string box_row12 = asked[0].substr(11 * 81 + 26, 28);
  EXPECT_EQ(
      box_row12,
      "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF        \xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8");

  const std::vector<std::string> events = EventTexts(Log());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "Programm verlassen");
  EXPECT_EQ(std::count(events.begin(), events.end(), "Will measure downwards"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Stoped because: finished measurement"), 0);
  const std::string settings = h_.File("C:\\VARN\\VARN.INF");
  ASSERT_EQ(settings.size(), 301u);
  EXPECT_EQ(settings[268], 1);  // a clean exit
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  ASSERT_NE(bench, nullptr);
  EXPECT_EQ(bench->OutputCurrentA(), 0);
}

}  // namespace
}  // namespace varn_test
