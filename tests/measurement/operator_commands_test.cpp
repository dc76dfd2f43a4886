// The operator's keys, the range dialog with its range test, the preview
// of a measurement with its pages, colours and summary, and the start.
#include "measurement/operator_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/keyboard.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

class CommandsTest : public AtNineOFiveTest {
 protected:
  void SetUp() override {
    AtNineOFiveTest::SetUp();
    // An existing, empty event log, so that events can be read back.
    std::ofstream(options().drive_c + "/VARN/VARN.LOG");
    Info.UserName = "Mustermann";
    Info.MaxCableTemperature = 80;
    Info.ShuntResistance = 0.01;
    Info.MeasureInterval = 30;
    Info.AmountOfValues = 4;
    Info.T0 = 20;
    State.ProgramState = "Idle";
    State.PresentCableTemperature = 21;
    sim();
  }
  // The texts of the event lines written so far, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> texts;
    const std::string log = sim().ReadHostFile("C:\\VARN\\VARN.LOG");
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = log.substr(start, end - start);
      const size_t dash = line.find(" - ");
      if (dash != std::string::npos) texts.push_back(line.substr(dash + 3));
    }
    return texts;
  }
  bool Logged(const std::string& text) {
    for (const std::string& e : Events())
      if (e == text) return true;
    return false;
  }
  void SetRange(double minimum, double maximum, double step, bool up, bool down) {
    State.MinimumCurrent = minimum;
    State.MaximumCurrent = maximum;
    State.StepSize = step;
    State.Upwards = up;
    State.Downwards = down;
  }
  // The screens seen at the preview's page footers (and not in the
  // question box drawn over the last page).
  std::vector<CellScreen> FooterScreens() {
    std::vector<CellScreen> found;
    for (const CellScreen& s : sim().CellScreens())
      if (RowText(s, 25).rfind("Press any key to continue", 0) == 0 && s[7][19].ch != 0xDA)
        found.push_back(s);
    return found;
  }
};

// ---- preview ----

TEST_F(CommandsTest, PreviewListsEachSettingWithItsDwellAndTheTotal) {
  SetRange(1, 2, 1, true, false);
  State.CurrentlyWantedCurrent = 1.75;
  sim().Type(" j");  // footer, then confirm
  EXPECT_TRUE(PreviewMeasurement());

  const std::vector<CellScreen> footers = FooterScreens();
  ASSERT_EQ(footers.size(), 1u);
  const CellScreen& page = footers[0];
  EXPECT_EQ(Trimmed(RowText(page, 1)), "Starting virtual Measurement...");
  EXPECT_EQ(Trimmed(RowText(page, 2)), "Setting Current to:  1.00");
  EXPECT_EQ(Trimmed(RowText(page, 3)), "           Waiting now: 938 seconds");
  EXPECT_EQ(Trimmed(RowText(page, 4)), "Setting Current to:  2.00");
  EXPECT_EQ(Trimmed(RowText(page, 5)), "           Waiting now: 1338 seconds");
  EXPECT_EQ(Trimmed(RowText(page, 6)),
            "Expected measurement time: 2276 seconds,       or     0.63 hours");
  EXPECT_EQ(RowText(page, 24), std::string(80, '-'));
  EXPECT_EQ(Trimmed(RowText(page, 25)), "Press any key to continue");

  // Grey on blue, the dwell lines and the summary in light red on blue.
  EXPECT_EQ(page[0][0].attr, 0x17);
  EXPECT_EQ(page[1][0].attr, 0x17);
  EXPECT_EQ(page[2][11].attr, 0x1C);
  EXPECT_EQ(page[4][11].attr, 0x1C);
  EXPECT_EQ(page[5][0].attr, 0x1C);
  EXPECT_EQ(page[10][40].attr, 0x17);  // cleared in grey on blue
  EXPECT_EQ(page[23][0].attr, 0x17);
  EXPECT_EQ(page[24][0].attr, 0x17);

  // The confirmation box in grey on black, the screen cleared afterwards.
  const std::vector<std::string> asked = sim().KeyWaitScreensWith("Do you go confirm");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("with the values?"), std::string::npos);
  EXPECT_EQ(sim().Row(6), Padded(""));
  EXPECT_EQ(sim().At(1, 1).attr, 0x07);

  EXPECT_EQ(State.CurrentlyWantedCurrent, 0);
  EXPECT_TRUE(State.Upwards);
  EXPECT_FALSE(State.Downwards);
  EXPECT_FALSE(State.FirstValue);
}

TEST_F(CommandsTest, PreviewNotConfirmedKeepsTheDirections) {
  SetRange(1, 3, 1, true, true);
  sim().Type(" n");
  EXPECT_FALSE(PreviewMeasurement());
  EXPECT_TRUE(State.Upwards);
  EXPECT_TRUE(State.Downwards);
  EXPECT_EQ(State.CurrentlyWantedCurrent, 0);
  const std::vector<CellScreen> footers = FooterScreens();
  ASSERT_EQ(footers.size(), 1u);
  // 1, 2, 3, 2, 1
  EXPECT_EQ(Trimmed(RowText(footers[0], 10)), "Setting Current to:  1.00");
  EXPECT_EQ(Trimmed(RowText(footers[0], 12)).substr(0, 27), "Expected measurement time: ");
}

// Ten settings fill one page (rows 2 to 21); the eleventh needs a new page.
TEST_F(CommandsTest, PreviewPagesAfterTenSettings) {
  SetRange(0, 9, 1, true, false);
  sim().Type(" j");
  PreviewMeasurement();
  std::vector<CellScreen> footers = FooterScreens();
  ASSERT_EQ(footers.size(), 1u);
  EXPECT_EQ(Trimmed(RowText(footers[0], 20)), "Setting Current to:  9.00");
  EXPECT_EQ(Trimmed(RowText(footers[0], 22)).substr(0, 27), "Expected measurement time: ");

  ResetProgramModules();
  Info.AmountOfValues = 4;
  Info.MeasureInterval = 30;
  SetRange(0, 10, 1, true, false);
  sim().Type("  j");
  PreviewMeasurement();
  footers = FooterScreens();
  ASSERT_EQ(footers.size(), 3u);
  const CellScreen& first = footers[1];
  EXPECT_EQ(Trimmed(RowText(first, 20)), "Setting Current to:  9.00");
  EXPECT_EQ(Trimmed(RowText(first, 22)), "");
  const CellScreen& second = footers[2];
  EXPECT_EQ(Trimmed(RowText(second, 1)), "Setting Current to: 10.00");
  EXPECT_EQ(Trimmed(RowText(second, 2)), "           Waiting now: 1338 seconds");
  EXPECT_EQ(Trimmed(RowText(second, 3)).substr(0, 27), "Expected measurement time: ");
  EXPECT_EQ(second[0][0].attr, 0x17);
  EXPECT_EQ(second[10][40].attr, 0x17);
}

TEST_F(CommandsTest, FooterTakesAnArrowKeyAsOnePress) {
  SetRange(1, 2, 1, true, false);
  sim().TypeExtended(0x50);  // down arrow closes the page
  sim().Type("j");
  EXPECT_TRUE(PreviewMeasurement());
  EXPECT_EQ(sim().PendingPresses(), 0u);
}

// ---- direction and range ----

struct RangeCase {
  const char* keys;  // min, max, step as typed
  bool fits;
};

TEST_F(CommandsTest, RangeTestOnTheStoredQuotient) {
  const RangeCase cases[] = {
      // clang-format off
      {"0\r1\r0.3\r", false},            // 3.33 steps
      {"0\r1.5\r0.5\r", true},
      {"0\r1\r0.1\r", true},             // 1 / stored 0.1 rounds to exactly 10
      {"1\r2\r1\r", true},
      {"0\r1\r0.4\r", false},
      {"0\r1.000000005\r0.1\r", true},   // just above 10 steps: within the tolerance
      {"0\r0.99999999\r0.1\r", false},   // just below 10 steps: a fraction of 0.9999999
      {"2\r1\r0.5\r", false},            // maximum below minimum
      {"0\r1\r-0.5\r", false},           // a negative step
      {"2\r1\r-0.5\r", true},            // both reversed: two whole steps
      // clang-format on
  };
  for (const RangeCase& c : cases) {
    ResetProgramModules();
    sim().Type("jn");  // upwards only
    sim().Type(c.keys);
    if (!c.fits) sim().Type(" 0\r1\r0.5\r");  // the message, then a range that fits
    const size_t refused_before = ScreensWith("your values do not fit together");
    try {
      AskDirectionAndRange();
    } catch (const platform::sim::KeysExhausted&) {
      ADD_FAILURE() << c.keys << " asked for more keys";
      continue;
    }
    EXPECT_EQ(ScreensWith("your values do not fit together") - refused_before, c.fits ? 0u : 1u)
        << c.keys;
    EXPECT_EQ(sim().PendingPresses(), 0u) << c.keys;
    if (c.fits) continue;
    EXPECT_EQ(State.MinimumCurrent, 0) << c.keys;
    EXPECT_EQ(State.MaximumCurrent, 1) << c.keys;
    EXPECT_EQ(State.StepSize, 0.5) << c.keys;
  }
}

TEST_F(CommandsTest, RangeDialogAsksAgainForZeroMaximumAndStep) {
  sim().Type("jj");
  sim().Type("0.5\r");  // minimum
  sim().Type(
      "0\r\x1b"
      "4\r");             // maximum: 0, Esc (still 0), then 4
  sim().Type("\r0,5\r");  // step: empty reads 0, then 0.5
  AskDirectionAndRange();
  EXPECT_TRUE(State.Upwards);
  EXPECT_TRUE(State.Downwards);
  EXPECT_EQ(State.MinimumCurrent, 0.5);
  EXPECT_EQ(State.MaximumCurrent, 4);
  EXPECT_EQ(State.StepSize, 0.5);
  EXPECT_EQ(ScreensWith("your values do not fit together"), 0u);
  EXPECT_EQ(sim().PendingPresses(), 0u);

  const std::vector<std::string> events = Events();
  const std::vector<std::string> expected = {
      "Will measure upwards",
      "Will measure downwards",
      "minimum current to be set:  0.50 A      maximum current to be set:  4.00 A",
      "Step size current:  0.50 A",
  };
  EXPECT_EQ(events, expected);
  // The tone that closes the dialog: 1200 Hz for 80 ms.
  const auto& tones = sim().tones();
  ASSERT_GE(tones.size(), 2u);
  EXPECT_EQ(tones[tones.size() - 2].hz, 1200);
  EXPECT_EQ(tones.back().hz, 0);
  EXPECT_EQ(tones.back().at_ms - tones[tones.size() - 2].at_ms, 80);
}

TEST_F(CommandsTest, NeitherDirectionAsksBothAgain) {
  sim().Type(
      "nn"
      "nj");
  sim().Type("1\r2\r1\r");
  AskDirectionAndRange();
  EXPECT_FALSE(State.Upwards);
  EXPECT_TRUE(State.Downwards);
  EXPECT_EQ(ScreensWith("upwards?"), 2u);
  EXPECT_EQ(ScreensWith("downwards?"), 2u);
  EXPECT_FALSE(Logged("Will measure upwards"));
  EXPECT_TRUE(Logged("Will measure downwards"));
}

// ---- keys ----

struct DialogKey {
  char key;
  const char* question;
};

TEST_F(CommandsTest, EachLetterOpensItsDialogInBothCases) {
  const DialogKey keys[] = {
      {'m', "Is this the maximum temperature?"},
      {'n', "Amount of values in your file?"},
      {'h', "Is this the actual shunt resistance?"},
      {'u', "Ist das Ihr Benutzername?"},
      {'v', "Ist die Uhrzeit korrekt?"},
      {'i', "Is this the time between"},
  };
  for (const DialogKey& k : keys) {
    for (char key : {k.key, static_cast<char>(k.key - 'a' + 'A')}) {
      const size_t before = ScreensWith(k.question);
      sim().Type(std::string(1, key) + "j");
      HandleKey();
      EXPECT_EQ(ScreensWith(k.question) - before, 1u) << key;
      EXPECT_EQ(sim().PendingPresses(), 0u) << key;
    }
  }
}

TEST_F(CommandsTest, OtherKeysDoNothing) {
  State.NextChangeTime = 100;
  const std::string screen_before = sim().Screen();
  for (char key : {'q', '1', ' ', '\r', '\x1b', 'z'}) {
    sim().Type(std::string(1, key));
    HandleKey();
  }
  // Up arrow and Delete: their scan codes are those of H and S.
  sim().TypeExtended(0x48);
  HandleKey();
  sim().TypeExtended(0x53);
  HandleKey();
  EXPECT_EQ(sim().KeyWaitScreens().size(), 8u);  // only the waits for the keys themselves
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(sim().Screen(), screen_before);
  EXPECT_FALSE(State.QuitRequested);
  EXPECT_FALSE(State.Running);
  EXPECT_EQ(State.NextChangeTime, 100);
}

TEST_F(CommandsTest, AddKeyPostponesByTenSeconds) {
  State.NextChangeTime = 500;
  sim().Type("aA");
  HandleKey();
  HandleKey();
  EXPECT_EQ(State.NextChangeTime, 520);
  State.Running = true;
  sim().Type("a");
  HandleKey();
  EXPECT_EQ(State.NextChangeTime, 530);
}

TEST_F(CommandsTest, ShuntResistanceRefusedDuringARun) {
  State.Running = true;
  sim().Type("h ");
  HandleKey();
  sim().Type("H ");
  HandleKey();
  EXPECT_EQ(ScreensWith("Sorry, Measurement in Progress"), 2u);
  EXPECT_EQ(ScreensWith("Is this the actual shunt resistance?"), 0u);
  // The other dialogs stay open to the operator.
  sim().Type("vj");
  HandleKey();
  EXPECT_EQ(ScreensWith("Ist die Uhrzeit korrekt?"), 1u);
  EXPECT_TRUE(State.Running);
}

TEST_F(CommandsTest, StopAsksWithNoPreselected) {
  State.Running = true;
  State.ProgramState = "Waiting";
  State.CurrentlyWantedCurrent = 1.5;
  sim().Type("s\r");  // Enter takes the preselected answer: no
  HandleKey();
  EXPECT_TRUE(State.Running);
  EXPECT_EQ(ScreensWith("stop the measurement?"), 1u);
  EXPECT_FALSE(Logged("Measurement Stoped!"));

  State.Redraw = false;
  sim().Type("Sj");
  HandleKey();
  EXPECT_FALSE(State.Running);
  EXPECT_EQ(State.ProgramState, "Idle");
  EXPECT_TRUE(State.Redraw);
  EXPECT_TRUE(Logged("Measurement Stoped!"));
  EXPECT_EQ(State.CurrentlyWantedCurrent, 1.5);
}

TEST_F(CommandsTest, QuitAsksOnlyDuringARun) {
  State.Running = true;
  sim().Type("x\r");
  HandleKey();
  EXPECT_FALSE(State.QuitRequested);
  const std::vector<std::string> asked = sim().KeyWaitScreensWith("Quit Program although a");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("Measurement is in progress?"), std::string::npos);
  sim().Type("Xj");
  HandleKey();
  EXPECT_TRUE(State.QuitRequested);

  State.QuitRequested = false;
  State.Running = false;
  const size_t waits = sim().KeyWaitScreens().size();
  sim().Type("x");
  HandleKey();
  EXPECT_TRUE(State.QuitRequested);
  EXPECT_EQ(sim().KeyWaitScreens().size(), waits + 1);  // the key itself, no question
}

// ---- start ----

TEST_F(CommandsTest, StartRefusedAboveTheMaximumTemperature) {
  State.PresentCableTemperature = 80.1;
  sim().Type("s ");
  HandleKey();
  EXPECT_EQ(ScreensWith("Temperature too high!!"), 1u);
  EXPECT_EQ(ScreensWith("Take additional"), 0u);
  EXPECT_FALSE(State.Running);
  EXPECT_TRUE(Events().empty());
}

// The whole start as the operator types it; the temperature at the maximum
// does not stop it.
TEST_F(CommandsTest, StartSequenceEndsRunningFromSecondZero) {
  State.PresentCableTemperature = 80;
  State.NextChangeTime = 333;
  State.MeasurementTime = 77;
  sim().Type("s");
  sim().Type("n");          // no extra temperatures
  sim().Type("jn");         // upwards only
  sim().Type("1\r2\r1\r");  // range
  sim().Type(" j");         // preview page, confirm
  sim().Type("\r");         // no personal file
  sim().Type("21.5\rj");    // environment temperature
  HandleKey();
  EXPECT_EQ(sim().PendingPresses(), 0u);
  EXPECT_TRUE(State.Running);
  EXPECT_FALSE(State.ExtraTemperatures);
  EXPECT_TRUE(State.FirstValue);
  EXPECT_EQ(State.MeasurementTime, 0);
  EXPECT_EQ(State.NextReadTime, 4);
  EXPECT_EQ(State.NextChangeTime, 8);
  EXPECT_EQ(State.ProgramState, "Start");
  EXPECT_EQ(State.CurrentlyWantedCurrent, 0);
  EXPECT_EQ(Info.T0, 21.5);
  EXPECT_TRUE(State.Redraw);
  const std::vector<std::string> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "User Mustermann startet a new Measurement! Date: 2026-12-21");
}

TEST_F(CommandsTest, StartWithShortIntervalAsksForTheIntervalFirst) {
  Info.MeasureInterval = 29;
  sim().Type("s");
  sim().Type("j");          // extra temperatures
  sim().Type("jn");         // upwards only
  sim().Type("1\r2\r1\r");  // range
  sim().Type(" ");          // the interval message
  sim().Type("n30\rj");     // the interval dialog: 30 s
  sim().Type(" n");         // preview page, not confirmed
  HandleKey();
  EXPECT_EQ(sim().PendingPresses(), 0u);
  EXPECT_EQ(ScreensWith("Measure intervall must be greater then 30s!"), 1u);
  EXPECT_EQ(Info.MeasureInterval, 30);
  EXPECT_TRUE(State.ExtraTemperatures);
  EXPECT_FALSE(State.Running);
  EXPECT_EQ(Events().back(), "User Mustermann did not confirm Preview!");
  EXPECT_EQ(ScreensWith("Please enter filename"), 0u);
}

}  // namespace
}  // namespace varn_test
