#include "platform/cell_screen.h"

namespace platform {

// Every row counts as changed: a screen is cleared to be drawn again, and
// the presenter's comparison finds what really changed.
void CellScreen::Clear() {
  const Cell blank{' ', Attribute()};
  for (auto& row : cells_) row.fill(blank);
  changed_ = kAllRows;
  cursor_x_ = 1;
  cursor_y_ = 1;
}

void CellScreen::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursor_x_ = column;
  cursor_y_ = row;
}

void CellScreen::Write(std::string_view cp437) {
  const uint8_t attr = Attribute();
  for (char c : cp437) {
    const size_t row = static_cast<size_t>(cursor_y_ - 1);
    Cell& at = cells_[row][static_cast<size_t>(cursor_x_ - 1)];
    const Cell cell{static_cast<uint8_t>(c), attr};
    if (!(at == cell)) {
      at = cell;
      changed_ |= RowSet{1} << row;
    }
    if (++cursor_x_ > kColumns) NewLine();
  }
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
