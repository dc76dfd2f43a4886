// The dialog box, the message box and the yes/no box, checked cell by cell,
// with their tones, pauses and key handling in virtual time.
#include "console/dialog_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

using platform::sim::ToneEvent;

const std::string kKeyButtonTop = "\xD5" + Repeat('\xCD', 9) + "\xB8";
const std::string kKeyButtonLabel = "\xB3 <Taste> \xB3";
const std::string kKeyButtonBottom = "\xD4" + Repeat('\xCD', 9) + "\xBE";

const std::string kButtonLabels = "\xB3  <J>a  \xB3        \xB3 <N>ein \xB3";
const std::string kSingleTop = "\xDA" + Repeat('\xC4', 8) + "\xBF";
const std::string kSingleBottom = "\xC0" + Repeat('\xC4', 8) + "\xD9";
const std::string kDoubleTop = "\xD5" + Repeat('\xCD', 8) + "\xB8";
const std::string kDoubleBottom = "\xD4" + Repeat('\xCD', 8) + "\xBE";
const std::string kGap = Repeat(' ', 8);

// Where the cursor stood at each timer tick: the place the operator sees
// while a box waits for a key.
struct CursorAt {
  int64_t ms;
  int x, y;
};
std::vector<CursorAt> g_cursor;
platform::sim::SimPlatform* g_sim = nullptr;
void RecordCursor() { g_cursor.push_back({g_sim->NowMs(), g_sim->CursorX(), g_sim->CursorY()}); }

class DialogKitTest : public ConsoleTest {
 protected:
  DialogKitTest() {
    g_cursor.clear();
    g_sim = &sim();
  }
  ~DialogKitTest() override { g_sim = nullptr; }

  void WatchCursor() { platform::SetTickHandler(&RecordCursor); }
  // The cursor at the last tick at or before the instant.
  std::pair<int, int> CursorBefore(int64_t ms) const {
    std::pair<int, int> at{0, 0};
    for (const CursorAt& c : g_cursor)
      if (c.ms <= ms) at = {c.x, c.y};
    return at;
  }

  void ExpectEmptyFrame() {
    EXPECT_EQ(Cells(20, 8, 42), kFrameTop);
    for (int row = 9; row <= 14; ++row) EXPECT_EQ(Cells(20, row, 42), kFrameInside) << row;
    EXPECT_EQ(Cells(20, 15, 42), kFrameBottom);
  }
};

TEST_F(DialogKitTest, BeepIsAFiftyMillisecondTone) {
  Beep(true);
  Beep(false);
  const std::vector<ToneEvent>& tones = sim().tones();
  ASSERT_EQ(tones.size(), 4u);
  EXPECT_EQ(tones[0].at_ms, 0);
  EXPECT_EQ(tones[0].hz, 1500);
  EXPECT_EQ(tones[1].at_ms, 50);
  EXPECT_EQ(tones[1].hz, 0);
  EXPECT_EQ(tones[2].hz, 200);
  EXPECT_EQ(tones[3].at_ms, 100);
  EXPECT_EQ(tones[3].hz, 0);
}

TEST_F(DialogKitTest, FrameCoversColumnsTwentyToSixtyOneAndRowsEightToFifteen) {
  FillScreen('.');
  DrawDialogFrame();
  ExpectEmptyFrame();
  for (int row = 7; row <= 16; ++row) {
    EXPECT_EQ(sim().At(19, row).ch, '.') << row;
    EXPECT_EQ(sim().At(62, row).ch, '.') << row;
  }
  EXPECT_EQ(Cells(20, 7, 42), Repeat('.', 42));
  EXPECT_EQ(Cells(20, 16, 42), Repeat('.', 42));
  EXPECT_EQ(sim().At(20, 8).ch, 0xDA);
  EXPECT_EQ(sim().At(61, 15).ch, 0xD9);
  // The kit never sets a colour: the box takes the colours in force.
  EXPECT_EQ(sim().At(40, 12).attr, 0x07);
  EXPECT_TRUE(sim().tones().empty());
}

TEST_F(DialogKitTest, FrameKeepsTheColoursInForce) {
  platform::SetTextColor(14);
  platform::SetBackground(1);
  DrawDialogFrame();
  EXPECT_EQ(sim().At(20, 8).attr, 0x1E);
  EXPECT_EQ(sim().At(40, 12).attr, 0x1E);
}

TEST_F(DialogKitTest, MessageBoxWhileWaiting) {
  FillScreen('.');
  WatchCursor();
  sim().TypeAt(1000, "x");
  ShowMessage("Hallo");
  ASSERT_EQ(sim().KeyWaitScreens().size(), 1u);
  const std::string& screen = sim().KeyWaitScreens()[0];
  EXPECT_EQ(Cells(screen, 20, 8, 42), kFrameTop);
  EXPECT_EQ(Cells(screen, 20, 9, 42),
            "\xB3" + Repeat(' ', 17) + "Uuups?!" + Repeat(' ', 16) + "\xB3");
  // Five characters: 41 - 2 = 39.
  EXPECT_EQ(Cells(screen, 20, 10, 42),
            "\xB3" + Repeat(' ', 18) + "Hallo" + Repeat(' ', 17) + "\xB3");
  EXPECT_EQ(Cells(screen, 20, 11, 42), kFrameInside);
  EXPECT_EQ(Cells(screen, 36, 12, 11), kKeyButtonTop);
  EXPECT_EQ(Cells(screen, 36, 13, 11), kKeyButtonLabel);
  EXPECT_EQ(Cells(screen, 36, 14, 11), kKeyButtonBottom);
  EXPECT_EQ(Cells(screen, 21, 12, 15), Repeat(' ', 15));
  EXPECT_EQ(Cells(screen, 47, 13, 14), Repeat(' ', 14));
  EXPECT_EQ(Cells(screen, 20, 15, 42), kFrameBottom);
  EXPECT_EQ(Cells(screen, 1, 10, 19), Repeat('.', 19));
  // The cursor stands on the T of the key button.
  EXPECT_EQ(CursorBefore(999), std::make_pair(39, 13));
  // Afterwards the box is empty again.
  ExpectEmptyFrame();
}

TEST_F(DialogKitTest, MessageBoxTonesAndPauses) {
  Keys("x");
  ShowMessage("Hallo");
  // Three low tones 100 ms apart, 120 ms pause, the key at once, the high
  // tone, then 220 ms before the box returns.
  const std::vector<std::pair<int64_t, int>> expected = {
      {0, 200}, {50, 0}, {150, 200}, {200, 0}, {300, 200}, {350, 0}, {470, 1500}, {520, 0}};
  std::vector<std::pair<int64_t, int>> got;
  for (const ToneEvent& t : sim().tones()) got.push_back({t.at_ms, t.hz});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sim().NowMs(), 740);
}

TEST_F(DialogKitTest, EmptyMessageWritesNothingOnRowTenAndStillWaits) {
  FillScreen('.');
  WatchCursor();
  sim().TypeAt(2000, "x");
  ShowMessage("");
  const std::string& screen = sim().KeyWaitScreens().at(0);
  EXPECT_EQ(Cells(screen, 20, 10, 42), kFrameInside);
  EXPECT_EQ(TonesStarted(), (std::vector<int>{200, 200, 200, 1500}));
  EXPECT_EQ(sim().NowMs(), 2000 + 50 + 220);
}

// Lines of every length start at 41 - n div 2; from 82 characters on the
// start column is 0 or less, the console ignores it, and the line goes on
// right behind "Uuups?!".
TEST_F(DialogKitTest, MessageLineStartColumn) {
  struct Case {
    int length;
    int column;  // 0: where the cursor stands
  };
  const Case cases[] = {{1, 41},  {7, 38}, {8, 37}, {40, 21}, {41, 21},
                        {43, 20}, {80, 1}, {81, 1}, {82, 0},  {83, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    FillScreen('.');
    sim().TypeAt(sim().NowMs() + 1000, "x");
    ShowMessage(text);
    const std::string& screen = sim().KeyWaitScreens().back();
    if (c.column > 0) {
      const int on_row = std::min(c.length, 81 - c.column);
      EXPECT_EQ(Cells(screen, c.column, 10, on_row), text.substr(0, static_cast<size_t>(on_row)));
      EXPECT_EQ(Cells(screen, 1, 11, c.length - on_row), text.substr(static_cast<size_t>(on_row)));
      if (c.column > 1) {
        EXPECT_NE(Cells(screen, c.column - 1, 10, 1), text.substr(0, 1));
      }
    } else {
      // Behind "Uuups?!" (columns 38 to 44): 36 characters on row 9, the
      // rest wraps onto row 10.
      EXPECT_EQ(Cells(screen, 38, 9, 43), "Uuups?!" + text.substr(0, 36));
      EXPECT_EQ(Cells(screen, 1, 10, c.length - 36), text.substr(36));
    }
  }
}

TEST_F(DialogKitTest, FortyThreeCharactersOverwriteTheSideLines) {
  const std::string text(43, '#');
  Keys("j");
  AskYesNo(text, "zwei", AnswerYes);
  const std::string& screen = sim().KeyWaitScreens().at(0);
  EXPECT_EQ(Cells(screen, 19, 9, 45), " " + text + " ");
  EXPECT_EQ(Cells(screen, 20, 8, 1), "\xDA");
  EXPECT_EQ(Cells(screen, 20, 10, 1), "\xB3");
}

TEST_F(DialogKitTest, KeysTypedBeforeTheMessageWaitsAreDiscarded) {
  // During the tones and during the 120 ms pause (up to 470 ms).
  sim().TypeAt(10, "a");
  sim().TypeAt(320, "b");
  sim().TypeAt(465, "c");
  sim().TypeAt(600, "d");
  ShowMessage("Hallo");
  ASSERT_EQ(sim().tones().size(), 8u);
  EXPECT_EQ(sim().tones()[6].at_ms, 600);  // the high tone after the key at 600 ms
  EXPECT_EQ(sim().tones()[6].hz, 1500);
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(sim().PendingPresses(), 0u);
}

TEST_F(DialogKitTest, AnArrowClosesTheMessageAsOnePress) {
  sim().TypeExtended(0x48);
  Keys("z");
  ShowMessage("Hallo");
  EXPECT_EQ(TonesOf(1500), 1);
  EXPECT_EQ(platform::ReadKey(), 'z');
}

TEST_F(DialogKitTest, YesNoBoxDrawingsWithTheCursorOnTheSelectedButton) {
  FillScreen('.');
  WatchCursor();
  sim().TypeAt(1000, "\t");
  sim().TypeAt(2000, "\r");
  EXPECT_FALSE(AskYesNo("Ist das so?", "Zeile zwei!!", AnswerYes));
  ASSERT_EQ(sim().KeyWaitScreens().size(), 2u);
  const std::string& yes = sim().KeyWaitScreens()[0];
  const std::string& no = sim().KeyWaitScreens()[1];
  for (const std::string* screen : {&yes, &no}) {
    EXPECT_EQ(Cells(*screen, 20, 8, 42), kFrameTop);
    // 11 characters start at 36, 12 characters at 35.
    EXPECT_EQ(Cells(*screen, 20, 9, 42),
              "\xB3" + Repeat(' ', 15) + "Ist das so?" + Repeat(' ', 14) + "\xB3");
    EXPECT_EQ(Cells(*screen, 20, 10, 42),
              "\xB3" + Repeat(' ', 14) + "Zeile zwei!!" + Repeat(' ', 14) + "\xB3");
    EXPECT_EQ(Cells(*screen, 20, 11, 42), kFrameInside);
    EXPECT_EQ(Cells(*screen, 20, 13, 42),
              "\xB3" + Repeat(' ', 6) + kButtonLabels + Repeat(' ', 6) + "\xB3");
    EXPECT_EQ(Cells(*screen, 20, 15, 42), kFrameBottom);
    EXPECT_EQ(Cells(*screen, 21, 12, 6), Repeat(' ', 6));
    EXPECT_EQ(Cells(*screen, 55, 14, 6), Repeat(' ', 6));
  }
  EXPECT_EQ(Cells(yes, 27, 12, 28), kDoubleTop + kGap + kSingleTop);
  EXPECT_EQ(Cells(yes, 27, 14, 28), kDoubleBottom + kGap + kSingleBottom);
  EXPECT_EQ(Cells(no, 27, 12, 28), kSingleTop + kGap + kDoubleTop);
  EXPECT_EQ(Cells(no, 27, 14, 28), kSingleBottom + kGap + kDoubleBottom);
  EXPECT_EQ(CursorBefore(999), std::make_pair(31, 13));   // on J
  EXPECT_EQ(CursorBefore(1999), std::make_pair(48, 13));  // on N
  // The high tone, the empty box and 100 ms before the answer.
  EXPECT_EQ(TonesStarted(), std::vector<int>{1500});
  EXPECT_EQ(sim().tones()[0].at_ms, 2000);
  EXPECT_EQ(sim().NowMs(), 2150);
  ExpectEmptyFrame();
}

TEST_F(DialogKitTest, YesNoBoxStartsOnNoForEveryOtherDefault) {
  Keys("\r");
  AskYesNo("a", "b", AnswerNo);
  EXPECT_EQ(Cells(sim().KeyWaitScreens().at(0), 27, 12, 28), kSingleTop + kGap + kDoubleTop);
}

TEST_F(DialogKitTest, YesNoKeys) {
  struct Case {
    std::string keys;
    int16_t default_answer;
    bool yes;
  };
  using std::string_literals::operator""s;
  const Case cases[] = {
      {"\r", AnswerYes, true},
      {"\r", AnswerNo, false},
      {"\r", 2, false},
      {"\r", -1, false},
      {"\x1b", AnswerYes, false},
      {" \x1b", AnswerNo, false},
      {"n", AnswerYes, false},
      {"N", AnswerYes, false},
      {"j", AnswerNo, true},
      {"J", AnswerNo, true},
      {"y", AnswerNo, true},
      {"Y", AnswerNo, true},
      {" \r", AnswerYes, false},
      {"  \r", AnswerYes, true},
      {"\t\r", AnswerYes, false},
      {"\t\t\r", AnswerNo, false},
      {" \t\r", AnswerNo, false},
      {"\0H\r"s, AnswerYes, false},
      {"\0H\0P\r"s, AnswerNo, false},
      {"\0K\r"s, AnswerNo, true},
      // A second code that happens to be a letter is no answer.
      {"\0J\r"s, AnswerYes, false},
      {"\0N\r"s, AnswerNo, true},
      {"aZx5\x08q\r", AnswerYes, true},
      {"aZx5\x08q\r", AnswerNo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys) + " default " + std::to_string(c.default_answer));
    const size_t tones_before = sim().tones().size();
    Keys(c.keys);
    EXPECT_EQ(AskYesNo("Frage", "Zeile", c.default_answer), c.yes);
    EXPECT_EQ(sim().PendingPresses(), 0u);
    EXPECT_FALSE(platform::KeyPressed());
    // Every answer ends with the high tone and the empty box.
    ASSERT_EQ(sim().tones().size(), tones_before + 2);
    EXPECT_EQ(sim().tones()[tones_before].hz, 1500);
    ExpectEmptyFrame();
  }
}

TEST_F(DialogKitTest, OverlongTextsAreCutToShortTexts) {
  Keys("x");
  ShowMessage(std::string(300, 'L'));
  // 255 characters start at column 41 - 127, which the console ignores:
  // behind "Uuups?!" at column 45 of row 9, so the 255th lands on column 59
  // of row 12 (the key button covers columns 36 to 46 there).
  const std::string& screen = sim().KeyWaitScreens().at(0);
  EXPECT_EQ(Cells(screen, 45, 9, 36), Repeat('L', 36));
  EXPECT_EQ(Cells(screen, 1, 10, 80), Repeat('L', 80));
  EXPECT_EQ(Cells(screen, 1, 11, 80), Repeat('L', 80));
  EXPECT_EQ(Cells(screen, 47, 12, 13), Repeat('L', 13));
  EXPECT_EQ(Cells(screen, 60, 12, 1), " ");
}

}  // namespace
}  // namespace varn_test
