// Whole measurements in virtual time: a bench configuration, the settings
// file as a previous clean run left it, keys typed at virtual instants as
// an operator types them, status screens kept at chosen instants, and
// comparison with expected files that VARN_UPDATE_GOLDEN=1 rewrites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace operator_test {

// The simulated bench with its defaults, the cable at ambient.
std::string BenchConfig();

// The settings of the bench's operator, as a clean exit left them.
void WriteSettingsFile(const std::string& drive_c);
inline void WriteSettings(varn_test::ProgramHarness& h) { WriteSettingsFile(h.drive_c()); }

// Presses at virtual instants, one press every gap_ms.
class KeyScript {
 public:
  explicit KeyScript(varn_test::ProgramHarness& h) : h_(h) {}
  KeyScript& At(int64_t at_ms) {
    at_ms_ = at_ms;
    return *this;
  }
  KeyScript& Keys(const std::string& keys, int64_t gap_ms = 1000);
  int64_t now_ms() const { return at_ms_; }

 private:
  varn_test::ProgramHarness& h_;
  int64_t at_ms_ = 0;
};

// Keeps the screen (characters and colours) once, the first time the
// condition holds at a timer tick. Ticks reach it through the program's
// tick hook, which hands every tick on to the handler it found.
struct ScreenShot {
  std::string name;
  std::function<bool(int64_t now_ms)> when;
  bool taken = false;
  std::string text;                 // 25 rows joined by '\n'
  std::vector<uint8_t> attributes;  // row by row
  uint8_t Attr(int column, int row) const { return attributes[(row - 1) * 80 + column - 1]; }
  std::string Row(int row) const { return text.substr((row - 1) * 81, 80); }
};

class ScreenWatch {
 public:
  ScreenWatch(platform::sim::SimPlatform& sim, std::vector<ScreenShot>* shots);
  ~ScreenWatch();
};

// The rows of a screen without their trailing blanks, each ending in '\n'.
std::string TrimmedRows(const std::string& screen);

// Splits at line feeds, keeping the carriage returns.
std::vector<std::string> Lines(const std::string& text);

// Compares line by line with tests/program/golden/<name>; with the
// environment variable VARN_UPDATE_GOLDEN set, writes the file instead.
void ExpectGolden(const std::string& name, const std::string& actual);

// The texts of the event lines of a log, in order.
std::vector<std::string> EventTexts(const std::string& log);
// The first column of the event line with exactly this text, -1 if none.
int32_t EventSeconds(const std::string& log, const std::string& text);

}  // namespace operator_test
