// The program's 80 x 25 screen: a code page 437 byte and a colour
// attribute per cell, the cursor and the colours in force, with DOS-like
// writing (text past column 80 goes on in the next row; a line end or a
// wrap on row 25 scrolls the screen up). It keeps which rows changed since
// the terminal's presenter last looked, so that a wakeup which drew nothing
// new costs no comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/display.h"
#include "platform/keys.h"

namespace platform {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = colour::kLightGrey;  // background << 4 | text colour
  bool operator==(const Cell&) const = default;
};

class CellScreen {
 public:
  using Rows = std::array<std::array<Cell, kColumns>, kRows>;
  // Bit r - 1 stands for row r.
  using RowSet = uint32_t;
  static constexpr RowSet kAllRows = (RowSet{1} << kRows) - 1;

  void Clear();  // blanks in the colours in force, cursor (1,1)
  void GotoXY(int column, int row);
  void SetTextColor(int colour) { text_colour_ = static_cast<uint8_t>(colour & 0x0F); }
  void SetBackground(int colour) { background_ = static_cast<uint8_t>(colour & 0x0F); }
  void Write(std::string_view cp437);
  void WriteLn(std::string_view cp437 = {});

  int CursorX() const { return cursor_x_; }
  int CursorY() const { return cursor_y_; }
  const Cell& At(int column, int row) const {
    return cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
  }
  std::string Row(int row) const;                    // 80 bytes
  std::string Text() const { return Text(cells_); }  // the 25 rows joined by '\n'
  static std::string Text(const Rows& cells);
  const Rows& cells() const { return cells_; }

  // The rows in which a cell took another value since the last call.
  RowSet TakeChangedRows() {
    const RowSet rows = changed_;
    changed_ = 0;
    return rows;
  }

 private:
  uint8_t Attribute() const { return static_cast<uint8_t>(background_ << 4 | text_colour_); }
  void NewLine();
  void ScrollUp();

  Rows cells_{};
  int cursor_x_ = 1, cursor_y_ = 1;
  uint8_t text_colour_ = colour::kLightGrey, background_ = colour::kBlack;
  RowSet changed_ = kAllRows;
};

}  // namespace platform
