// The program's 80 x 25 screen: a code page 437 byte and a colour
// attribute per cell, the cursor and the colours in force, with DOS-like
// writing (text past column 80 goes on in the next row; a line end or a
// wrap on row 25 scrolls the screen up).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::linux_host {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;  // background << 4 | text colour
  bool operator==(const Cell&) const = default;
};

class CellScreen {
 public:
  using Rows = std::array<std::array<Cell, kColumns>, kRows>;

  void Clear();  // blanks in the colours in force, cursor (1,1)
  void GotoXY(int column, int row);
  void SetTextColor(int colour) { text_colour_ = static_cast<uint8_t>(colour & 0x0F); }
  void SetBackground(int colour) { background_ = static_cast<uint8_t>(colour & 0x0F); }
  void Write(std::string_view cp437);
  void WriteLn(std::string_view cp437 = {});

  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  std::string Row(int row) const;  // 80 bytes
  const Rows& cells() const { return cells_; }

 private:
  uint8_t Attribute() const { return static_cast<uint8_t>(background_ << 4 | text_colour_); }
  void Put(uint8_t ch);
  void NewLine();
  void ScrollUp();

  Rows cells_{};
  int cursor_x_ = 1, cursor_y_ = 1;
  uint8_t text_colour_ = 7, background_ = 0;
};

}  // namespace platform::linux_host
