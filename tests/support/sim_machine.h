// A simulated machine for the operator's screens and keys, with the whole
// screen (characters and colours) kept at every wait for a key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/state.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace operator_test {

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
      for (int c = 1; c <= platform::kColumns; ++c) screen[r - 1][c - 1] = At(c, r);
    return screen;
  }
  const std::vector<CellScreen>& CellScreens() const { return cell_screens_; }

 private:
  std::vector<CellScreen> cell_screens_;
};

inline std::string RowText(const CellScreen& screen, int row) {
  std::string text;
  for (const Cell& cell : screen[row - 1]) text.push_back(static_cast<char>(cell.ch));
  return text;
}

inline std::string Padded(std::string text) {
  if (text.size() < static_cast<size_t>(platform::kColumns)) text.resize(platform::kColumns, ' ');
  return text;
}

inline std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

class OperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramModules();
    options_.drive_c = varn_test::MakeDriveC();
    options_.start_time = {9, 5, 0, 0};
  }
  void TearDown() override {
    platform::SetTickHandler(nullptr);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(options_.drive_c, ignored);
  }
  // Made at the first call with options() as they stand then.
  WatchedSim& sim() {
    if (!sim_) sim_ = std::make_unique<WatchedSim>(options_);
    return *sim_;
  }
  platform::sim::Options& options() { return options_; }
  // Screens (as text) seen at key waits that contain the text.
  size_t ScreensWith(const std::string& text) { return sim().KeyWaitScreensWith(text).size(); }

 private:
  platform::sim::Options options_;
  std::unique_ptr<WatchedSim> sim_;
};

}  // namespace operator_test
