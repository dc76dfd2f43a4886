// The terminal: an 80 x 25 cell screen of code page 437 bytes, and whether
// a terminal is there to show it. The calls forward to the installed
// machine's Display (platform/platform.h).
#pragma once

#include <string_view>

namespace platform {

constexpr int kColumns = 80;
constexpr int kRows = 25;

void ClearScreen();                  // blanks in the current colours, cursor (1,1)
void GotoXY(int column, int row);    // from 1; a request outside the screen is ignored
void SetTextColor(int colour);       // 0..15
void SetBackground(int colour);      // 0..15
void Write(std::string_view cp437);  // at the cursor; wraps at column 80, scrolls at row 25
void WriteLn(std::string_view cp437 = {});
int WhereX();
int WhereY();
// False once the terminal is lost: no screen, and a key wait blocks without spinning.
bool HasTerminal();
// True while a terminal shows the whole 80 x 25 screen (false without one,
// or while it is smaller).
bool ScreenFits();

class Display {
 public:
  virtual ~Display() = default;
  virtual void ClearScreen() = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual void SetTextColor(int colour) = 0;
  virtual void SetBackground(int colour) = 0;
  virtual void Write(std::string_view cp437) = 0;
  virtual void WriteLn(std::string_view cp437) = 0;
  virtual int WhereX() = 0;
  virtual int WhereY() = 0;
  virtual bool HasTerminal() = 0;
  virtual bool ScreenFits() { return HasTerminal(); }
};

}  // namespace platform
