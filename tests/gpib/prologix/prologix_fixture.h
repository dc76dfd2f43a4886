// The library over the prologix backend against our own adapter on the
// loopback interface, on a simulated machine. The socket is real; the I/O
// worker and the adapter wait on the machine's clock, so every timeout is
// virtual time and exact.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gpib/gpib.h"
#include "gpib/prologix/prologix.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"
#include "tests/gpib/prologix/adapter_server.h"

namespace prologix_test {

// GPIB.CFG for the bench behind an adapter at 127.0.0.1:port: board GPIB0,
// "power" at 5, "prema1" at 7, every timeout timeout_ms.
std::string AdapterConfig(int port, int timeout_ms, const std::string& extra_lines = "");

// What the adapter receives when the board is set up: each setting, then
// the settings that matter read back, every line followed by "++ver".
std::string SetUpBytes(int read_tmo_ms);

// The 32-character blank-padded name field.
std::string Field(const std::string& name);

// Milliseconds of the machine's time since a start.
class Stopwatch {
 public:
  Stopwatch() : start_(platform::MonotonicMs()) {}
  long long Ms() const { return platform::MonotonicMs() - start_; }

 private:
  int64_t start_;
};

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The library with the prologix backend made from this GPIB.CFG text.
  void Install(const std::string& config_text);
  // Installs AdapterConfig for our server and finds the board and devices.
  void Open(int timeout_ms = 1000, const std::string& extra_lines = "");
  // Open, then IBInit; expects success.
  void OpenAndInit(int timeout_ms = 1000, const std::string& extra_lines = "");
  int16_t Find(const std::string& name) { return gpib::ibfind(Field(name).c_str()); }
  void Write(int16_t device, const std::string& bytes);
  std::string Read(int16_t device, int count = 255);
  gpib::prologix::LinkFacts Facts() { return backend_->Facts(); }
  const std::string& Shown() const { return sim_->Transcript(); }

  platform::sim::SimPlatform& sim() { return *sim_; }
  ScriptedInstruments instruments_;
  std::unique_ptr<AdapterServer> server_;
  gpib::prologix::Prologix* backend_ = nullptr;
  int16_t board_ = -1, power_ = -1, dmm_ = -1;
  std::string dir_;

 private:
  std::unique_ptr<platform::sim::SimPlatform> sim_;
};

}  // namespace prologix_test
