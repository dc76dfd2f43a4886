// The presenter's bytes, replayed on a model terminal: what it shows, and
// what each flush costs.
#include "platform/linux/screen_presenter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/platform/terminal_model.h"

namespace {

using platform::CellScreen;
using platform::linux_host::ColourSequence;
using platform::linux_host::ScreenPresenter;
using platform::linux_host::TerminalSize;
using varn_test::TerminalModel;

// Something like the status screen, drawn the way the program draws it.
void DrawStatusLike(CellScreen& s, const std::string& clock) {
  s.SetTextColor(7);
  s.SetBackground(0);
  s.Clear();
  s.WriteLn("Aktueller Benutzer: Messplatz Nutzer                    Systemuhrzeit: " + clock);
  s.WriteLn(std::string(80, '\xC4'));
  s.SetTextColor(14);
  s.SetBackground(1);
  s.WriteLn("Present program state: Idle");
  s.SetTextColor(7);
  s.SetBackground(0);
  for (int r = 4; r <= 20; ++r) s.WriteLn("Zeile " + std::to_string(r) + " \x84\x94\x81\xE1 ;");
  s.GotoXY(1, 24);
}

struct Presented {
  ScreenPresenter presenter;
  TerminalModel model;
  explicit Presented(bool cp437 = false) : presenter(cp437), model(80, 25, cp437) {
    model.Take(std::string(ScreenPresenter::EnterSequence()));
  }
  std::string Show(CellScreen& s, TerminalSize size = {}) {
    std::string out = presenter.Render(s, size);
    model.Take(out);
    return out;
  }
};

TEST(ScreenPresenter, FullRedrawShowsTheScreenAndTheCursor) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  p.model.ExpectShows(s);
  EXPECT_EQ(p.model.cursor_x(), 1);
  EXPECT_EQ(p.model.cursor_y(), 24);
  EXPECT_TRUE(p.model.cursor_visible());
  EXPECT_TRUE(p.model.alternate());
}

TEST(ScreenPresenter, UnchangedRedrawSendsNothing) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  DrawStatusLike(s, "23:57");  // the whole screen again, the same cells
  EXPECT_EQ(p.Show(s), "");
  DrawStatusLike(s, "23:57");
  EXPECT_LT(p.Show(s).size(), 20u);
}

TEST(ScreenPresenter, OneChangedCellSendsOnlyThatCell) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  DrawStatusLike(s, "23:58");
  const std::string out = p.Show(s);
  EXPECT_EQ(out, "\x1b[?25l\x1b[1;76H8\x1b[24H\x1b[?25h");
  p.model.ExpectShows(s);
}

TEST(ScreenPresenter, CursorMoveAloneSendsOnlyThePlacement) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  s.GotoXY(40, 12);
  EXPECT_EQ(p.Show(s), "\x1b[12;40H");
}

TEST(ScreenPresenter, ColoursMapThePcOrderOntoAnsi) {
  // PC: black, blue, green, cyan, red, magenta, brown, light grey, then bright.
  const int ansi_fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(ColourSequence(static_cast<uint8_t>(c)),
              "\x1b[" + std::to_string(ansi_fg[c]) + ";40m")
        << c;
    EXPECT_EQ(ColourSequence(static_cast<uint8_t>(c << 4 | 7)),
              "\x1b[37;" + std::to_string(ansi_fg[c] + 10) + "m")
        << c;
  }
}

TEST(ScreenPresenter, ColourChangeOfOneCellIsSent) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  s.GotoXY(5, 5);
  s.SetTextColor(12);
  s.SetBackground(1);
  s.Write(std::string(1, static_cast<char>(s.At(5, 5).ch)));  // same glyph, other colours
  s.GotoXY(1, 24);
  const std::string out = p.Show(s);
  EXPECT_NE(out.find("\x1b[91;44m"), std::string::npos);
  p.model.ExpectShows(s);
}

// Every byte, control bytes included, is drawn as its glyph; none reaches
// the terminal as a command (the model fails on a stray control byte).
TEST(ScreenPresenter, ControlBytesAreDrawnAsGlyphs) {
  CellScreen s;
  s.Clear();
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  s.Write(all);
  s.Write(
      "\x1b[2J\x1b]0;title\x07\x9b"
      "31m");
  Presented p;
  p.Show(s);
  p.model.ExpectShows(s);
  EXPECT_EQ(p.model.bells(), 0);
}

TEST(ScreenPresenter, Cp437TerminalGetsRawBytesAndNoControlBytes) {
  CellScreen s;
  s.Clear();
  s.Write(
      "Taste dr\x81"
      "cken \xC4\x3E\xAF\x20");
  s.Write("\x1b\x07\x9b");
  Presented p(/*cp437=*/true);
  const std::string out = p.Show(s);
  EXPECT_NE(out.find("Taste dr\x81"
                     "cken \xC4>\xAF "),
            std::string::npos);
  EXPECT_NE(out.find("\xFE\xFE\xFE"), std::string::npos);  // stand-ins for 1Bh, 07h, 9Bh
  EXPECT_EQ(out.find('\x9b'), std::string::npos);
}

// Random drawing with flushes in between: after every flush the terminal
// shows exactly the screen.
TEST(ScreenPresenter, DifferencesKeepTheTerminalInLineWithTheScreen) {
  std::mt19937 random(20261221);
  CellScreen s;
  Presented p;
  for (int step = 0; step < 400; ++step) {
    switch (random() % 6) {
      case 0:
        s.GotoXY(1 + static_cast<int>(random() % 82), 1 + static_cast<int>(random() % 27));
        break;
      case 1:
        s.SetTextColor(static_cast<int>(random() % 16));
        break;
      case 2:
        s.SetBackground(static_cast<int>(random() % 16));
        break;
      case 3: {
        std::string text;
        for (int n = static_cast<int>(random() % 30); n > 0; --n)
          text.push_back(static_cast<char>(random() % 256));
        s.Write(text);
        break;
      }
      case 4:
        s.WriteLn(std::string(random() % 100, 'x'));
        break;
      case 5:
        if (random() % 10 == 0) s.Clear();
        break;
    }
    if (random() % 3 == 0) {
      p.Show(s);
      p.model.ExpectShows(s);
      ASSERT_EQ(p.model.cursor_x(), s.CursorX());
      ASSERT_EQ(p.model.cursor_y(), s.CursorY());
      if (HasFatalFailure()) return;
    }
  }
}

TEST(ScreenPresenter, SmallTerminalGetsANoticeUntilItIsLargeEnough) {
  CellScreen s;
  DrawStatusLike(s, "23:57");
  Presented p;
  p.Show(s);
  TerminalModel small(30, 6);
  small.Take(std::string(ScreenPresenter::EnterSequence()));
  const std::string notice = p.presenter.Render(s, TerminalSize{30, 6});
  small.Take(notice);
  std::string text;
  for (int r = 1; r <= 6; ++r) text += small.RowText(r) + "\n";
  EXPECT_NE(text.find("Terminal too small: 30 x"), std::string::npos) << text;
  EXPECT_NE(text.find("goes on"), std::string::npos) << text;
  EXPECT_FALSE(small.cursor_visible());
  // The same size again: nothing new to say, whatever the program draws.
  DrawStatusLike(s, "23:58");
  EXPECT_EQ(p.presenter.Render(s, TerminalSize{30, 6}), "");
  // Large enough again: the whole screen comes back.
  p.Show(s, TerminalSize{100, 40});
  p.model.ExpectShows(s);
  EXPECT_TRUE(p.model.cursor_visible());
}

TEST(ScreenPresenter, OneRowOrColumnShortIsTooSmall) {
  CellScreen s;
  ScreenPresenter presenter;
  EXPECT_NE(presenter.Render(s, TerminalSize{79, 25}).find("too small"), std::string::npos);
  EXPECT_NE(presenter.Render(s, TerminalSize{80, 24}).find("too small"), std::string::npos);
  EXPECT_EQ(presenter.Render(s, TerminalSize{80, 25}).find("too small"), std::string::npos);
}

TEST(ScreenPresenter, PlainTextKeepsTheLastPicture) {
  CellScreen s;
  s.Clear();
  s.WriteLn("Programm erfolgreich beendet. Danke.");
  s.WriteLn("");
  s.WriteLn(
      "Taste dr\x81"
      "cken...");
  ScreenPresenter presenter;
  EXPECT_EQ(presenter.PlainText(s),
            "Programm erfolgreich beendet. Danke.\r\n\r\nTaste dr\xc3\xbc"
            "cken...\r\n");
}

TEST(ScreenPresenter, CursorBelowTheLastPictureOnAConsole) {
  CellScreen s;
  s.Clear();
  s.WriteLn("Programm erfolgreich beendet. Danke.");
  s.WriteLn("");
  s.WriteLn("Erneutes Starten mit \"VARN<Enter>\"");
  EXPECT_EQ(ScreenPresenter::CursorBelow(s), "\x1b[4H");
  s.GotoXY(1, 25);
  s.Write("x");
  EXPECT_EQ(ScreenPresenter::CursorBelow(s), "\x1b[25H\r\n");
}

}  // namespace
