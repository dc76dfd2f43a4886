#include "platform/cell_screen.h"

namespace platform {

void CellScreen::Set(int column, int row, Cell cell) {
  Cell& at = cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
  if (at == cell) return;
  at = cell;
  changed_ |= RowSet{1} << (row - 1);
}

void CellScreen::Clear() {
  const Cell blank{' ', Attribute()};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) Set(c, r, blank);
  cursor_x_ = 1;
  cursor_y_ = 1;
}

void CellScreen::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursor_x_ = column;
  cursor_y_ = row;
}

void CellScreen::Write(std::string_view cp437) {
  for (char c : cp437) Put(static_cast<uint8_t>(c));
}

void CellScreen::WriteLn(std::string_view cp437) {
  Write(cp437);
  NewLine();
}

std::string CellScreen::Row(int row) const {
  std::string text;
  for (const Cell& cell : cells_[static_cast<size_t>(row - 1)])
    text.push_back(static_cast<char>(cell.ch));
  return text;
}

std::string CellScreen::Text() const {
  std::string all;
  for (int r = 1; r <= kRows; ++r) {
    all += Row(r);
    if (r < kRows) all += '\n';
  }
  return all;
}

void CellScreen::Put(uint8_t ch) {
  Set(cursor_x_, cursor_y_, Cell{ch, Attribute()});
  if (++cursor_x_ > kColumns) NewLine();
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
