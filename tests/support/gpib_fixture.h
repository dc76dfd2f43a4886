// A simulated machine in virtual time, a fresh library, and a GPIB.CFG in
// a temporary directory that $GPIBDIR names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpib/gpib.h"
#include "platform/sim/sim_platform.h"
#include "simbench/simbench.h"

namespace gpib_test {

// The bench as the program knows it: board GPIB0, "power" at 5, "prema1" at 7.
std::string BenchConfigText(const std::string& extra_lines = "");

// The 32-character blank-padded name field.
std::string Field(const std::string& name);

class GpibTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::sim::SimPlatform& sim() { return *sim_; }
  int64_t Now() const { return sim_->NowMs(); }
  const std::string& dir() const { return dir_; }
  void WriteConfig(const std::string& text);
  void RemoveConfig();
  int16_t Find(const std::string& name) { return gpib::ibfind(Field(name).c_str()); }
  // Loads the bench config (with extra lines) and finds board and devices.
  void OpenBench(const std::string& extra_lines = "");
  gpib::simbench::Bench& bench();
  // Writes the command with its end byte; expects success.
  void Send(int16_t device, const std::string& command);
  // One read of at most count bytes; the bytes received.
  std::string Receive(int16_t device, int count = 255);

  int16_t board_ = -1, power_ = -1, dmm_ = -1;

 private:
  std::string dir_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

}  // namespace gpib_test
