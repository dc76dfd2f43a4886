// The terminal's cell screen writes, wraps and scrolls exactly like the
// simulated machine's, on which the program's screens are tested.
#include "platform/cell_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::CellScreen;

// The console's rules, case by case: text past column 80 goes on at the
// start of the next row, a line end on row 25 scrolls the screen up by a
// row, a cursor request outside the screen is ignored, and every cell
// takes the colours in force when it is written.
TEST(CellScreen, WrapsAtTheEightiethColumn) {
  CellScreen s;
  s.Clear();
  s.GotoXY(78, 3);
  s.Write("abcde");
  EXPECT_EQ(s.Row(3).substr(77), "abc");
  EXPECT_EQ(s.Row(4).substr(0, 2), "de");
  EXPECT_EQ(s.CursorX(), 3);
  EXPECT_EQ(s.CursorY(), 4);
}

TEST(CellScreen, ALineEndOnTheLastRowScrollsUp) {
  CellScreen s;
  s.Clear();
  s.GotoXY(1, 2);
  s.Write("second");
  s.GotoXY(1, 25);
  s.WriteLn("last");
  EXPECT_EQ(s.Row(1).substr(0, 6), "second");
  EXPECT_EQ(s.Row(24).substr(0, 4), "last");
  EXPECT_EQ(s.Row(25), std::string(80, ' '));
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 25);
}

TEST(CellScreen, ACursorOutsideTheScreenIsIgnored) {
  const struct { int column, row; } outside[] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}};
  for (const auto& o : outside) {
    CellScreen s;
    s.Clear();
    s.GotoXY(10, 12);
    s.GotoXY(o.column, o.row);
    EXPECT_EQ(s.CursorX(), 10) << o.column << "," << o.row;
    EXPECT_EQ(s.CursorY(), 12) << o.column << "," << o.row;
  }
}

TEST(CellScreen, CellsKeepTheColoursTheyWereWrittenIn) {
  CellScreen s;
  s.SetTextColor(14);
  s.SetBackground(1);
  s.Clear();
  EXPECT_EQ(s.At(80, 25).attr, 0x1E) << "a clear blanks in the colours in force";
  s.GotoXY(1, 1);
  s.Write("a");
  s.SetTextColor(7);
  s.SetBackground(0);
  s.Write("b");
  EXPECT_EQ(s.At(1, 1).ch, 'a');
  EXPECT_EQ(s.At(1, 1).attr, 0x1E);
  EXPECT_EQ(s.At(2, 1).ch, 'b');
  EXPECT_EQ(s.At(2, 1).attr, 0x07);
}

TEST(CellScreen, ControlBytesAreCellsLikeAnyOther) {
  CellScreen s;
  s.Clear();
  s.GotoXY(1, 1);
  s.Write(std::string("\x1b[2J\r\n\x07", 7));
  EXPECT_EQ(s.Row(1).substr(0, 7), std::string("\x1b[2J\r\n\x07", 7));
  EXPECT_EQ(s.CursorX(), 8);
}

TEST(CellScreen, EightiethColumnOnTheLastRowScrolls) {
  CellScreen s;
  s.Clear();
  s.GotoXY(1, 1);
  s.Write("top");
  s.GotoXY(80, 25);
  s.Write("Z");
  EXPECT_EQ(s.Row(24).substr(79), "Z");
  EXPECT_EQ(s.Row(1).substr(0, 3), "   ");  // "top" scrolled away
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 25);
}

// The presenter redraws only the rows reported changed: a row whose cells
// took another byte or colour is reported, one written over with what it
// already shows is not, and a run that wraps reports both of its rows.
TEST(CellScreen, ReportsTheRowsWhoseCellsChanged) {
  struct Case {
    int column, row, colour;
    std::string text;
    CellScreen::RowSet changed;
  };
  const Case cases[] = {
      {1, 5, 7, "frame", 0},                            // as it stands
      {1, 5, 7, "frAme", CellScreen::RowSet{1} << 4},   // one byte
      {1, 5, 14, "frAme", CellScreen::RowSet{1} << 4},  // the colour alone
      {1, 5, 14, "frAme", 0},
      {78, 6, 7, "abcde", CellScreen::RowSet{3} << 5},  // rows 6 and 7
      {78, 6, 7, "abcde", 0},                           // again: nothing new
      {1, 9, 7, std::string(160, 'x'), CellScreen::RowSet{3} << 8},
  };
  CellScreen s;
  s.Clear();
  s.GotoXY(1, 5);
  s.Write("frame");
  s.TakeChangedRows();
  // Each case writes over what the one before it left.
  for (const Case& c : cases) {
    s.GotoXY(c.column, c.row);
    s.SetTextColor(c.colour);
    s.Write(c.text);
    EXPECT_EQ(s.TakeChangedRows(), c.changed) << c.text << " at " << c.column << "," << c.row;
  }
}

}  // namespace
