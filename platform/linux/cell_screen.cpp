#include "platform/linux/cell_screen.h"

namespace platform::linux_host {

void CellScreen::Clear() {
  const Cell blank{' ', Attribute()};
  for (auto& row : cells_) row.fill(blank);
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
  for (const Cell& cell : cells_[row - 1]) text.push_back(static_cast<char>(cell.ch));
  return text;
}

void CellScreen::Put(uint8_t ch) {
  cells_[cursor_y_ - 1][cursor_x_ - 1] = Cell{ch, Attribute()};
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
  for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kRows - 1].fill(Cell{' ', Attribute()});
}

}  // namespace platform::linux_host
