// A fresh simulated machine for the dialogs and fields: drive C: in a
// temporary directory, every module as at process start, scripted keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace console_test {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    ResetProgramModules();
    drive_c_ = varn_test::MakeDriveC();
    platform::sim::Options options;
    options.drive_c = drive_c_;
    sim_ = std::make_unique<platform::sim::SimPlatform>(options);
  }
  ~ConsoleTest() override {
    platform::SetTickHandler(nullptr);
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(drive_c_, ignored);
  }

  platform::sim::SimPlatform& sim() const { return *sim_; }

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
    for (const auto& tone : sim_->tones())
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
    return sim_->Row(row).substr(column - 1, count);
  }
  // The same cells of a screen as kept by KeyWaitScreens.
  static std::string Cells(const std::string& screen, int column, int row, int count) {
    return screen.substr((row - 1) * 81 + column - 1, count);
  }

  // Fills the whole screen with one character, to see what a drawing leaves.
  void FillScreen(char c) {
    platform::GotoXY(1, 1);
    for (int i = 0; i < platform::kColumns * (platform::kRows - 1); ++i)
      platform::Write(std::string(1, c));
    platform::GotoXY(1, 1);
  }

  std::string drive_c_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

// The code page 437 pieces of the dialog box.
inline std::string Repeat(char c, int n) { return std::string(n, c); }
inline const std::string kFrameTop = "\xDA" + Repeat('\xC4', 40) + "\xBF";
inline const std::string kFrameInside = "\xB3" + Repeat(' ', 40) + "\xB3";
inline const std::string kFrameBottom = "\xC0" + Repeat('\xC4', 40) + "\xD9";

}  // namespace console_test
