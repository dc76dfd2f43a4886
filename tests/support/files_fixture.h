// For the file tests: the messages of the error screens the operator saw,
// and the simulated machine at 09:05 with an empty event log for calling
// the file operations directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/support/sim_machine.h"

namespace files_test {

using varn_test::HostFile;
using varn_test::HostFileExists;
using varn_test::PutHostFile;

using varn_test::kPrefix;
inline const std::string kNonFatal =
    "non-fatal error! Program can continue, but expect difficulties!";
inline const std::string kCrLf = "\r\n";

using varn_test::Trimmed;

inline std::string RowOf(const std::string& screen, int row) {
  return screen.substr(static_cast<size_t>(row - 1) * 81, 80);
}

// The message of every non-fatal error screen, in order, byte for byte
// (a trailing blank included) from the console transcript; each one must
// also have stood on the screen, headline on row 1 and prefix on row 2,
// while the program waited for the operator's key.
inline std::vector<std::string> ErrorMessages(const platform::sim::SimPlatform& sim) {
  const std::string& shown = sim.Transcript();
  const std::string head = "\f" + kNonFatal + "\n" + kPrefix;
  const std::string question = "Press any Key or <x> to abort program\n";
  std::vector<std::string> messages;
  for (size_t at = shown.find(head); at != std::string::npos; at = shown.find(head, at + 1)) {
    const size_t begin = at + head.size();
    const size_t end = shown.find('\n', begin);
    messages.push_back(shown.substr(begin, end - begin));
    EXPECT_EQ(shown.substr(end + 1, question.size()), question);
  }
  size_t screens = 0;
  for (const std::string& screen : sim.KeyWaitScreens()) {
    // The error screen waiting for its key: headline first, question last.
    int last = 25;
    while (last > 1 && Trimmed(RowOf(screen, last)).empty()) --last;
    if (Trimmed(RowOf(screen, 1)) != kNonFatal || last != 3) continue;
    EXPECT_EQ(RowOf(screen, 2).substr(0, 4), kPrefix);
    if (screens < messages.size()) {
      EXPECT_EQ(Trimmed(RowOf(screen, 2).substr(4)), Trimmed(messages[screens]));
    }
    ++screens;
  }
  EXPECT_EQ(screens, messages.size())
      << "every error screen waits for a key (and options().record_transcript is needed)";
  return messages;
}

// A fresh simulated machine for calling the file operations one by one.
// The event log exists (empty) unless a test removes it.
class FileModuleTest : public varn_test::SimMachineTest {
 protected:
  void SetUp() override {
    options().start_time = {9, 5, 0, 0};
    options().record_transcript = true;
    sim();
    PutHostFile(drive(), "VARN/VARN.LOG", "");
  }
  std::string Log() const { return HostFile(drive(), "VARN/VARN.LOG"); }
  std::vector<std::string> Messages() const { return ErrorMessages(sim()); }
};

}  // namespace files_test
