#include "platform/cell_screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform {

// Every row counts as changed: a screen is cleared to be drawn again, and
// the presenter's comparison finds what really changed.
void CellScreen::Clear() {
  std::array<Cell, kColumns> blank;
  blank.fill(Cell{' ', Attribute()});
  for (auto& row : cells_) row = blank;
  changed_ = kAllRows;
  cursor_x_ = 1;
  cursor_y_ = 1;
}

void CellScreen::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursor_x_ = column;
  cursor_y_ = row;
}

namespace {

// Writes a run of cells within one row; true when one of them took
// another value. A fuzzing build steers by the program's branches, not by
// this loop over the characters, which would cost a coverage call (and a
// compare hook) per character.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
bool WriteRun(Cell* cells, std::string_view cp437, uint8_t attr) {
  static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);
  unsigned differs = 0;
  for (size_t i = 0; i < cp437.size(); ++i) {
    // A cell at a time, as two bytes: the character and its attribute.
    const uint8_t fresh[2] = {static_cast<uint8_t>(cp437[i]), attr};
    uint8_t held[2];
    std::memcpy(held, &cells[i], 2);
    differs |=
        static_cast<unsigned>(held[0] ^ fresh[0]) | static_cast<unsigned>(held[1] ^ fresh[1]);
    std::memcpy(&cells[i], fresh, 2);
  }
  return differs != 0;
}

}  // namespace

// A run of cells at a time: the part of the text that fits in the
// cursor's row.
void CellScreen::Write(std::string_view cp437) {
  const uint8_t attr = Attribute();
  while (!cp437.empty()) {
    const size_t row = static_cast<size_t>(cursor_y_ - 1);
    const size_t column = static_cast<size_t>(cursor_x_ - 1);
    const size_t run = std::min(cp437.size(), static_cast<size_t>(kColumns) - column);
    if (WriteRun(cells_[row].data() + column, cp437.substr(0, run), attr))
      changed_ |= RowSet{1} << row;
    cp437.remove_prefix(run);
    cursor_x_ += static_cast<int>(run);
    if (cursor_x_ > kColumns) NewLine();
  }
}

void CellScreen::WriteLn(std::string_view cp437) {
  Write(cp437);
  NewLine();
}

std::string CellScreen::Row(int row) const {
  const auto& cells = cells_[static_cast<size_t>(row - 1)];
  std::string text(kColumns, ' ');
  for (size_t c = 0; c < cells.size(); ++c) text[c] = static_cast<char>(cells[c].ch);
  return text;
}

std::string CellScreen::Text(const Rows& cells) {
  std::string all(kRows * (kColumns + 1) - 1, '\n');
  size_t at = 0;
  for (const auto& row : cells) {
    for (const Cell& cell : row) all[at++] = static_cast<char>(cell.ch);
    ++at;  // the line end, but for the last row
  }
  return all;
}

void CellScreen::NewLine() {
  cursor_x_ = 1;
  if (cursor_y_ == kRows)
    ScrollUp();
  else
    ++cursor_y_;
}

void CellScreen::ScrollUp() {
  for (size_t r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kRows - 1].fill(Cell{' ', Attribute()});
  changed_ = kAllRows;
}

}  // namespace platform
