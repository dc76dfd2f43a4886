#include "platform/linux/screen_presenter.h"

#include <vector>

#include "platform/linux/cp437.h"

namespace platform::linux_host {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kResetAndClear = "\x1b[0m\x1b[2J";
// Drawn instead of a control byte on a code page 437 terminal, which would
// otherwise take the byte as a command.
constexpr char kControlStandIn = '\xFE';
// Unchanged cells up to this many are rewritten rather than jumped over.
constexpr int kLongestRewrittenGap = 3;

// PC colour number (low three bits) to ANSI colour number.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsControl(uint8_t ch) { return ch < 0x20 || ch == 0x7F; }

std::vector<std::string> WrapWords(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += line.empty() ? word : " " + word;
    while (static_cast<int>(line.size()) > width) {
      lines.push_back(line.substr(0, static_cast<size_t>(width)));
      line.erase(0, static_cast<size_t>(width));
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string ColourSequence(uint8_t attr) {
  const int text = attr & 0x0F, back = (attr >> 4) & 0x0F;
  const int fg = (text < 8 ? 30 : 90) + kAnsiOfPc[text & 7];
  const int bg = (back < 8 ? 40 : 100) + kAnsiOfPc[back & 7];
  std::string out = "\x1b[";
  out += std::to_string(fg);
  out += ';';
  out += std::to_string(bg);
  out += 'm';
  return out;
}

std::string_view ScreenPresenter::EnterSequence() { return "\x1b[?1049h\x1b[?7l\x1b[?25l"; }

std::string_view ScreenPresenter::LeaveSequence() { return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"; }

void ScreenPresenter::AppendGlyph(std::string& out, uint8_t ch) const {
  if (!cp437_) {
    out += Cp437ToUtf8(ch);
  } else if (ch == 0x00) {
    out += ' ';
  } else if (IsControl(ch) || ch == 0x9B) {  // 9Bh: a command on the Linux console
    out += kControlStandIn;
  } else {
    out += static_cast<char>(ch);
  }
}

void ScreenPresenter::MoveTo(std::string& out, int column, int row) {
  if (term_x_ == column && term_y_ == row) return;
  out += "\x1b[";
  out += std::to_string(row);
  if (column != 1) {
    out += ';';
    out += std::to_string(column);
  }
  out += 'H';
  term_x_ = column;
  term_y_ = row;
}

void ScreenPresenter::AppendCell(std::string& out, const Cell& cell, int column,
                                 TerminalSize size) {
  if (attr_ != cell.attr) {
    out += ColourSequence(cell.attr);
    attr_ = cell.attr;
  }
  AppendGlyph(out, cell.ch);
  // In the last column the cursor stays put (no automatic margins).
  term_x_ = column < size.columns ? column + 1 : -1;
}

void ScreenPresenter::PlaceCursor(std::string& out, const CellScreen& screen) {
  MoveTo(out, screen.CursorX(), screen.CursorY());
  if (!cursor_visible_) out += kShowCursor;
  cursor_visible_ = true;
}

std::string ScreenPresenter::FullRedraw(CellScreen& screen, TerminalSize size) {
  screen.TakeChangedRows();
  std::string out(kHideCursor);
  out += kResetAndClear;
  cursor_visible_ = false;
  attr_ = -1;
  term_x_ = term_y_ = -1;
  for (int r = 1; r <= kRows; ++r) {
    MoveTo(out, 1, r);
    for (int c = 1; c <= kColumns; ++c) AppendCell(out, screen.At(c, r), c, size);
  }
  shown_ = screen.cells();
  valid_ = true;
  notice_shown_ = false;
  return out;
}

std::string ScreenPresenter::Differences(const CellScreen& screen, CellScreen::RowSet rows,
                                         TerminalSize size) {
  std::string out;
  for (int r = 1; r <= kRows; ++r) {
    if ((rows & (CellScreen::RowSet{1} << (r - 1))) == 0) continue;
    auto& shown_row = shown_[static_cast<size_t>(r - 1)];
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = screen.At(c, r);
      const size_t at = static_cast<size_t>(c - 1);
      if (cell == shown_row[at]) continue;
      if (cursor_visible_) out += kHideCursor;
      cursor_visible_ = false;
      // A short run of unchanged cells in the colours in force is cheaper
      // to write again than to jump over.
      bool rewrite =
          term_y_ == r && term_x_ >= 1 && term_x_ < c && c - term_x_ <= kLongestRewrittenGap;
      for (int g = term_x_; rewrite && g < c; ++g)
        rewrite = shown_row[static_cast<size_t>(g - 1)].attr == attr_;
      if (rewrite) {
        for (int g = term_x_; g < c; ++g)
          AppendCell(out, shown_row[static_cast<size_t>(g - 1)], g, size);
      } else {
        MoveTo(out, c, r);
      }
      AppendCell(out, cell, c, size);
      shown_row[at] = cell;
    }
  }
  return out;
}

std::string ScreenPresenter::Notice(TerminalSize size) {
  std::string out(kHideCursor);
  out += kResetAndClear;
  cursor_visible_ = false;
  attr_ = -1;
  term_x_ = term_y_ = -1;
  const std::string text = "Terminal too small: " + std::to_string(size.columns) + " x " +
                           std::to_string(size.rows) +
                           ". The controller needs 80 x 25 and goes on running;"
                           " enlarge the window to see its screen.";
  std::vector<std::string> lines = WrapWords(text, size.columns < 1 ? 1 : size.columns);
  for (int i = 0; i < static_cast<int>(lines.size()) && i < size.rows; ++i) {
    MoveTo(out, 1, i + 1);
    out += lines[static_cast<size_t>(i)];
    term_x_ = -1;
  }
  valid_ = false;
  notice_shown_ = true;
  notice_size_ = size;
  return out;
}

std::string ScreenPresenter::Render(CellScreen& screen, TerminalSize size) {
  if (size.columns < kColumns || size.rows < kRows) {
    if (notice_shown_ && notice_size_ == size) return {};
    return Notice(size);
  }
  std::string out =
      valid_ ? Differences(screen, screen.TakeChangedRows(), size) : FullRedraw(screen, size);
  PlaceCursor(out, screen);
  return out;
}

std::string ScreenPresenter::PlainText(const CellScreen& screen) const {
  std::vector<std::string> lines;
  for (int r = 1; r <= kRows; ++r) {
    std::string row = screen.Row(r);
    while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) row.pop_back();
    std::string line;
    for (char c : row) AppendGlyph(line, static_cast<uint8_t>(c));
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string ScreenPresenter::CursorBelow(const CellScreen& screen) {
  int last = 0;
  for (int r = 1; r <= kRows; ++r)
    if (screen.Row(r).find_first_not_of(std::string(" \0", 2)) != std::string::npos) last = r;
  if (last == kRows) return "\x1b[" + std::to_string(kRows) + "H\r\n";
  return "\x1b[" + std::to_string(last + 1) + "H";
}

}  // namespace platform::linux_host
