// The one simulated machine for the module tests that call a module's
// functions directly (dialogs, fields, screens, files, key commands): a
// drive C: in a temporary directory, every program module as at process
// start, scripted keys, and the whole screen (characters and colours) kept
// at every wait for a key. Whole runs of the program use ProgramHarness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace varn_test {

using platform::sim::Cell;

// The screen as characters and attributes, row 1 first.
using CellScreen = std::vector<std::vector<Cell>>;

class WatchedSim : public platform::sim::SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  uint8_t ReadKey() override {
    if (!KeyPressed()) cell_screens_.push_back(Cells());
    return SimPlatform::ReadKey();
  }
  CellScreen Cells() const {
    CellScreen screen(platform::kRows, std::vector<Cell>(platform::kColumns));
    for (int r = 1; r <= platform::kRows; ++r)
      for (int c = 1; c <= platform::kColumns; ++c)
        screen[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = At(c, r);
    return screen;
  }
  const std::vector<CellScreen>& CellScreens() const { return cell_screens_; }

 private:
  std::vector<CellScreen> cell_screens_;
};

inline std::string RowText(const CellScreen& screen, int row) {
  std::string text;
  for (const Cell& cell : screen[static_cast<size_t>(row - 1)])
    text.push_back(static_cast<char>(cell.ch));
  return text;
}

inline std::string Padded(std::string text) {
  if (text.size() < static_cast<size_t>(platform::kColumns))
    text.resize(static_cast<size_t>(platform::kColumns), ' ');
  return text;
}

// Files on the host side of drive C:, by their path below it.
inline std::string HostFile(const std::string& drive_c, const std::string& relative) {
  std::ifstream in(drive_c + "/" + relative, std::ios::binary);
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}
inline void PutHostFile(const std::string& drive_c, const std::string& relative,
                        const std::string& bytes) {
  std::ofstream(drive_c + "/" + relative, std::ios::binary | std::ios::trunc) << bytes;
}
inline bool HostFileExists(const std::string& drive_c, const std::string& relative) {
  return std::filesystem::exists(drive_c + "/" + relative);
}

class SimMachineTest : public ::testing::Test {
 protected:
  SimMachineTest() {
    ResetProgramModules();
    options_.drive_c = MakeDriveC();
  }
  ~SimMachineTest() override {
    platform::SetTickHandler(nullptr);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(options_.drive_c, ignored);
  }

  // Made at the first call with options() as they stand then.
  WatchedSim& sim() const {
    if (!sim_) sim_ = std::make_unique<WatchedSim>(options_);
    return *sim_;
  }
  platform::sim::Options& options() { return options_; }
  const std::string& drive() const { return options_.drive_c; }

  // Key presses delivered one by one as the program waits for them; a NUL
  // byte and the byte after it are one press of a key without a character.
  void Keys(std::string_view keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == '\0' && i + 1 < keys.size())
        sim().TypeExtended(static_cast<uint8_t>(keys[++i]));
      else
        sim().Type(keys.substr(i, 1));
    }
  }

  // The frequencies of the tones started, in order.
  std::vector<int> TonesStarted() const {
    std::vector<int> hz;
    for (const auto& tone : sim().tones())
      if (tone.hz != 0) hz.push_back(tone.hz);
    return hz;
  }
  int TonesOf(int hz) const {
    int count = 0;
    for (int started : TonesStarted()) count += started == hz;
    return count;
  }

  // `count` cells of a row from a column, as bytes.
  std::string Cells(int column, int row, int count) const {
    return sim().Row(row).substr(static_cast<size_t>(column - 1), static_cast<size_t>(count));
  }
  // The same cells of a screen as kept by KeyWaitScreens.
  static std::string Cells(const std::string& screen, int column, int row, int count) {
    return screen.substr(static_cast<size_t>((row - 1) * 81 + column - 1),
                         static_cast<size_t>(count));
  }

  // Fills the whole screen with one character, to see what a drawing leaves.
  void FillScreen(char c) {
    sim();
    platform::GotoXY(1, 1);
    for (int i = 0; i < platform::kColumns * (platform::kRows - 1); ++i)
      platform::Write(std::string(1, c));
    platform::GotoXY(1, 1);
  }

  // Screens (as text) seen at key waits that contain the text.
  size_t ScreensWith(const std::string& text) { return sim().KeyWaitScreensWith(text).size(); }

 private:
  platform::sim::Options options_;
  mutable std::unique_ptr<WatchedSim> sim_;
};

// The machine made at once, on the default clock: the widget kit's tests
// call the platform from their first line.
class ConsoleTest : public SimMachineTest {
 protected:
  ConsoleTest() { sim(); }
};

// The machine started at 09:05, for the screens and commands whose texts
// carry the time of day.
class AtNineOFiveTest : public SimMachineTest {
 protected:
  void SetUp() override { options().start_time = {9, 5, 0, 0}; }
};

// The code page 437 pieces of the dialog box.
inline std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }
inline const std::string kFrameTop = "\xDA" + Repeat('\xC4', 40) + "\xBF";
inline const std::string kFrameInside = "\xB3" + Repeat(' ', 40) + "\xB3";
inline const std::string kFrameBottom = "\xC0" + Repeat('\xC4', 40) + "\xD9";

}  // namespace varn_test
