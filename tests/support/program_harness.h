// The one way the tests run the whole program: the real program in virtual
// time on the simulated machine and bench, keys typed at virtual instants,
// and what it left afterwards: exit code, screens, files, tones, lamps and
// what the instruments received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/sim/sim_platform.h"
#include "simbench/simbench.h"
#include "tests/support/bench_drive.h"

namespace varn_test {

// The arrow between the headline and the message of an error screen: "─>» ".
inline const std::string kPrefix = "\xC4\x3E\xAF\x20";
inline const std::string kEventLog = "C:\\VARN\\VARN.LOG";

// A fresh drive C: in a temporary directory, with C:\VARN made unless asked not to.
std::string MakeDriveC(bool with_install_directory = true);
// The program's safe end, for the tests of a lower floor that run its
// modules without the program around them: a stop of the watchdog ends there.
void InstallProgramSafeEnd();
// Every module of the program as at process start, for the tests of a floor
// below the one that knows them all.
void ResetEveryModule();

struct RunOutcome {
  enum Kind { Exited, KeysExhausted, TimeLimit } kind = Exited;
  int exit_code = -1;
  int64_t at_ms = 0;
};

class ProgramHarness {
 public:
  explicit ProgramHarness(std::vector<std::string> arguments = {},
                          bool with_install_directory = true);
  virtual ~ProgramHarness();
  ProgramHarness(const ProgramHarness&) = delete;
  ProgramHarness& operator=(const ProgramHarness&) = delete;

  // The simulated machine, made at the first call with options() as they
  // stand then: change options() before the first sim() or Run().
  platform::sim::SimPlatform& sim();
  platform::sim::Options& options() { return options_; }
  // Writes the GPIB.CFG that the library finds through $GPIBDIR.
  void WriteGpibConfig(const std::string& text);
  // A bench in use: the simulated bench's GPIB.CFG with extra lines, the
  // settings of a clean previous run and an event log that is there, so
  // that the program starts straight into the status screen.
  void UseBench(const std::string& extra_config = "");
  // Runs the program until it exits, runs out of keys or reaches the limit.
  virtual RunOutcome Run();

  // Presses gap_ms apart from at_ms on; returns the instant after the last.
  int64_t TypeFrom(int64_t at_ms, const std::string& keys, int64_t gap_ms = 1000);
  // On a bench in use, a measurement from 1 A to 2 A in one step, upwards,
  // typed from 20 s on; returns the instant after the last key.
  int64_t StartMeasurement() { return TypeFrom(20000, "snjn1\r2\r1\r j\r\x1bj"); }

  std::string File(const std::string& dos_path) { return sim().ReadHostFile(dos_path); }
  std::string Log() { return File(kEventLog); }
  std::string drive_c() const { return options_.drive_c; }
  // The simulated bench of the run (a test failure when there is none).
  gpib::simbench::Bench& bench();
  // Device clears that reached the supply (the set-up's own included).
  int SupplyClears();
  // The instants at which the Caps Lock lamp came on: the watchdog's checks
  // where the program was started with "led".
  std::vector<int64_t> CapsLockOn();
  // The fatal screen as the operator saw it at its key: rows 1 to 4 and
  // any below them up to the sixth that are not empty, trimmed.
  std::vector<std::string> FatalScreen();
  // The CleanExit flag of the settings record on disk.
  bool CleanExitInFile();

 private:
  platform::sim::Options options_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

// Presses at virtual instants, one press every gap_ms.
// The instants at which the Caps Lock lamp came on on this machine.
std::vector<int64_t> CapsLockOn(const platform::sim::SimPlatform& sim);

class KeyScript {
 public:
  explicit KeyScript(ProgramHarness& h) : h_(h) {}
  KeyScript& At(int64_t at_ms) {
    at_ms_ = at_ms;
    return *this;
  }
  KeyScript& Keys(const std::string& keys, int64_t gap_ms = 1000) {
    at_ms_ = h_.TypeFrom(at_ms_, keys, gap_ms);
    return *this;
  }
  int64_t now_ms() const { return at_ms_; }

 private:
  ProgramHarness& h_;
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
  uint8_t Attr(int column, int row) const {
    return attributes[static_cast<size_t>((row - 1) * 80 + column - 1)];
  }
  std::string Row(int row) const { return text.substr(static_cast<size_t>(row - 1) * 81, 80); }
};

class ScreenWatch {
 public:
  ScreenWatch(platform::sim::SimPlatform& sim, std::vector<ScreenShot>* shots);
  ~ScreenWatch();
};

// ---- reading what a run left ----

std::string Trimmed(std::string row);
// The rows of a screen without their trailing blanks, each ending in '\n'.
std::string TrimmedRows(const std::string& screen);
// Splits at line feeds, keeping the carriage returns.
std::vector<std::string> Lines(const std::string& text);
// The lines of a log, split at CR LF.
std::vector<std::string> LogLines(const std::string& log);
// Data rows: "seconds;;row".
std::vector<std::string> DataRows(const std::string& log);
// An event line ends in " - text".
bool HasEvent(const std::string& log, const std::string& text);
// The texts of the event lines of a log, in order.
std::vector<std::string> EventTexts(const std::string& log);
// The text of the last line of the log after its " - " (the whole line
// where it has none); "" for an empty log.
std::string LastLine(const std::string& log);
// The first column of the event line with exactly this text, -1 if none.
int32_t EventSeconds(const std::string& log, const std::string& text);

// Compares line by line with tests/program/golden/<name>; with the
// environment variable VARN_UPDATE_GOLDEN set, writes the file instead.
void ExpectGolden(const std::string& name, const std::string& actual);

}  // namespace varn_test
