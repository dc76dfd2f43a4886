// Brings a terminal in line with the cell screen: the bytes to send are
// made here (and only here), so that a flush sends just the cells that
// changed since the last one, a full redraw of an unchanged screen costs
// nothing, and no byte of the program's text ever reaches the terminal as
// a command (control bytes are drawn as their glyphs).
#pragma once

#include <string>

#include "platform/cell_screen.h"

namespace platform::linux_host {

struct TerminalSize {
  int columns = kColumns;
  int rows = kRows;
  bool operator==(const TerminalSize&) const = default;
};

// Select Graphic Rendition for a PC attribute (background << 4 | text):
// the PC colour order (black, blue, green, cyan, red, magenta, brown, light
// grey, then the bright ones) onto the ANSI order.
std::string ColourSequence(uint8_t attr);

class ScreenPresenter {
 public:
  // cp437_terminal: the terminal draws code page 437 bytes itself.
  explicit ScreenPresenter(bool cp437_terminal = false) : cp437_(cp437_terminal) {}

  // The bytes that make the terminal show the screen, cursor included.
  // Only the rows the screen reports changed are compared. A terminal
  // smaller than 80 x 25 gets a notice instead.
  std::string Render(CellScreen& screen, TerminalSize size);
  // The terminal's contents are unknown: the next Render draws everything.
  void Invalidate() {
    valid_ = false;
    notice_shown_ = false;
  }

  // Alternate screen, no automatic margins, cursor hidden until placed.
  static std::string_view EnterSequence();
  // Colours reset, automatic margins and cursor back, normal screen.
  static std::string_view LeaveSequence();
  // The screen's rows as plain lines (trailing blanks cut, blank rows at
  // the end left out), to leave the last picture on the normal screen.
  std::string PlainText(const CellScreen& screen) const;
  // For a terminal without an alternate screen (the Linux console), where
  // the last picture stays as it is: the cursor to the line below it.
  static std::string CursorBelow(const CellScreen& screen);

 private:
  void AppendGlyph(std::string& out, uint8_t ch) const;
  void AppendCell(std::string& out, const Cell& cell, int column, TerminalSize size);
  void MoveTo(std::string& out, int column, int row);
  std::string FullRedraw(CellScreen& screen, TerminalSize size);
  std::string Differences(const CellScreen& screen, CellScreen::RowSet rows, TerminalSize size);
  std::string Notice(TerminalSize size);
  void PlaceCursor(std::string& out, const CellScreen& screen);

  bool cp437_;
  bool valid_ = false;         // shown_ is what the terminal shows
  bool notice_shown_ = false;  // the too-small notice is on the terminal
  TerminalSize notice_size_;
  CellScreen::Rows shown_{};
  int attr_ = -1;                  // colours in force on the terminal; -1 unknown
  int term_x_ = -1, term_y_ = -1;  // terminal cursor; -1 unknown
  bool cursor_visible_ = false;
};

}  // namespace platform::linux_host
