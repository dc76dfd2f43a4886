// Helpers for the file tests: the messages of the error screens the
// operator saw, files placed on the simulated drive, and a simulated
// machine for calling the file operations directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace core_test {

inline const std::string kPrefix = "\xC4\x3E\xAF\x20";  // "─>» "
inline const std::string kNonFatal =
    "non-fatal error! Program can continue, but expect difficulties!";
inline const std::string kCrLf = "\r\n";

inline std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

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

// A fresh simulated machine for calling the file operations one by one.
// The event log exists (empty) unless a test removes it.
class FileModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramModules();
    options_.drive_c = varn_test::MakeDriveC();
    options_.start_time = {9, 5, 0, 0};
    options_.record_transcript = true;
    sim_ = std::make_unique<platform::sim::SimPlatform>(options_);
    PutHostFile(drive(), "VARN/VARN.LOG", "");
  }
  void TearDown() override {
    sim_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(options_.drive_c, ignored);
  }
  platform::sim::SimPlatform& sim() { return *sim_; }
  const std::string& drive() const { return options_.drive_c; }
  std::string Log() const { return HostFile(drive(), "VARN/VARN.LOG"); }
  std::vector<std::string> Messages() const { return ErrorMessages(*sim_); }

  platform::sim::Options options_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

}  // namespace core_test
