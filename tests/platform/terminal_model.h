// A small terminal for tests: it takes the bytes the presenter sends
// (cursor placement, colours, clearing, UTF-8 or code page 437 glyphs)
// into a grid, and fails the test on any byte it does not expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cell_screen.h"
#include "platform/linux/cp437.h"

namespace varn_test {

struct ModelCell {
  char32_t glyph = U' ';
  int fg = 39, bg = 49;  // SGR numbers in force when drawn
};

class TerminalModel {
 public:
  TerminalModel(int columns = 80, int rows = 25, bool cp437 = false)
      : columns_(columns),
        rows_(rows),
        cp437_(cp437),
        grid_(static_cast<size_t>(rows), std::vector<ModelCell>(static_cast<size_t>(columns))) {}

  void Take(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const uint8_t b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = Sequence(bytes, i);
      } else if (b == 0x07) {
        ++bells_;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "control byte " << int(b) << " reached the terminal";
        ++i;
      } else if (cp437_) {
        Put(platform::linux_host::Cp437ToUnicode(b));
        ++i;
      } else {
        platform::linux_host::Utf8Char c =
            platform::linux_host::DecodeUtf8(std::string_view(bytes).substr(i));
        if (c.status != platform::linux_host::Utf8Char::Complete) {
          ADD_FAILURE() << "broken UTF-8 at " << i;
          ++i;
          continue;
        }
        Put(c.code_point);
        i += c.length;
      }
    }
  }

  const ModelCell& At(int column, int row) const {
    return grid_[static_cast<size_t>(row - 1)][static_cast<size_t>(column - 1)];
  }
  int cursor_x() const { return x_; }
  int cursor_y() const { return y_; }
  bool cursor_visible() const { return visible_; }
  bool alternate() const { return alternate_; }
  int bells() const { return bells_; }
  std::string RowText(int row) const {
    std::string text;
    for (const ModelCell& c : grid_[static_cast<size_t>(row - 1)])
      text += platform::linux_host::EncodeUtf8(c.glyph);
    return text;
  }

  // The PC colours that a cell shows, from the SGR numbers.
  static int PcColour(int sgr) {
    static const int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (sgr >= 30 && sgr <= 37) return kPcOfAnsi[sgr - 30];
    if (sgr >= 90 && sgr <= 97) return 8 + kPcOfAnsi[sgr - 90];
    if (sgr >= 40 && sgr <= 47) return kPcOfAnsi[sgr - 40];
    if (sgr >= 100 && sgr <= 107) return 8 + kPcOfAnsi[sgr - 100];
    return -1;
  }

  // Fails unless the grid shows the screen: glyphs, colours.
  void ExpectShows(const platform::CellScreen& screen) const {
    for (int r = 1; r <= platform::kRows; ++r)
      for (int c = 1; c <= platform::kColumns; ++c) {
        const auto& cell = screen.At(c, r);
        const ModelCell& m = At(c, r);
        ASSERT_EQ(m.glyph, platform::linux_host::Cp437ToUnicode(cell.ch)) << c << "," << r;
        ASSERT_EQ(PcColour(m.fg), cell.attr & 0x0F) << c << "," << r;
        ASSERT_EQ(PcColour(m.bg), cell.attr >> 4) << c << "," << r;
      }
  }

 private:
  size_t Sequence(const std::string& bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "escape without a sequence";
      return i + 1;
    }
    size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) ||
                                bytes[j] == ';' || bytes[j] == '?'))
      params += bytes[j++];
    if (j >= bytes.size()) {
      ADD_FAILURE() << "sequence cut off";
      return j;
    }
    Command(params, bytes[j]);
    return j + 1;
  }

  std::vector<int> Numbers(const std::string& params) {
    std::vector<int> n;
    std::string cur;
    for (char c : params + ";") {
      if (c == ';') {
        n.push_back(cur.empty() ? -1 : std::stoi(cur));
        cur.clear();
      } else if (c != '?') {
        cur += c;
      }
    }
    return n;
  }

  void Command(const std::string& params, char final) {
    std::vector<int> n = Numbers(params);
    const bool priv = !params.empty() && params[0] == '?';
    if (priv && (final == 'h' || final == 'l')) {
      const bool on = final == 'h';
      if (n[0] == 25)
        visible_ = on;
      else if (n[0] == 1049)
        alternate_ = on;
      else if (n[0] == 7)
        autowrap_ = on;
      else
        ADD_FAILURE() << "mode " << n[0];
      return;
    }
    switch (final) {
      case 'H':
        y_ = n[0] < 1 ? 1 : n[0];
        x_ = n.size() < 2 || n[1] < 1 ? 1 : n[1];
        break;
      case 'J':
        EXPECT_EQ(n[0], 2);
        for (auto& row : grid_)
          for (auto& c : row) c = ModelCell{U' ', fg_, bg_};
        break;
      case 'm':
        for (int v : n) {
          if (v == 0 || v == -1)
            fg_ = 39, bg_ = 49;
          else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
            fg_ = v;
          else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107))
            bg_ = v;
          else
            ADD_FAILURE() << "colour " << v;
        }
        break;
      default:
        ADD_FAILURE() << "unexpected command " << final;
    }
  }

  void Put(char32_t glyph) {
    EXPECT_FALSE(autowrap_) << "drawing with automatic margins on";
    if (x_ >= 1 && x_ <= columns_ && y_ >= 1 && y_ <= rows_)
      grid_[static_cast<size_t>(y_ - 1)][static_cast<size_t>(x_ - 1)] = ModelCell{glyph, fg_, bg_};
    if (x_ < columns_) ++x_;
  }

  int columns_, rows_;
  bool cp437_;
  std::vector<std::vector<ModelCell>> grid_;
  int x_ = 1, y_ = 1;
  int fg_ = 39, bg_ = 49;
  bool visible_ = true, alternate_ = false, autowrap_ = true;
  int bells_ = 0;
};

}  // namespace varn_test
