// The library over the prologix backend against our own adapter on the
// loopback interface, on a simulated machine whose virtual time keeps step
// with real time while the program waits for the I/O worker: the socket is
// real, so its timeouts are too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "gpib/gpib.h"
#include "gpib/prologix.h"
#include "platform/sim/sim_platform.h"
#include "tests/gpib/prologix/adapter_server.h"

namespace prologix_test {

class PacedSim : public platform::sim::SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  // Each look at the worker that finds it busy lets 1 ms of real time pass
  // with the 1 ms of virtual time.
  bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) override;
};

// GPIB.CFG for the bench behind an adapter at 127.0.0.1:port: board GPIB0,
// "power" at 5, "prema1" at 7, every timeout timeout_ms.
std::string AdapterConfig(int port, int timeout_ms, const std::string& extra_lines = "");

// What the adapter receives when the board is set up: each setting, then
// the settings that matter read back, every line followed by "++ver".
std::string SetUpBytes(int read_tmo_ms);

// The 32-character blank-padded name field.
std::string Field(const std::string& name);

// Real milliseconds since a start.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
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

  PacedSim& sim() { return *sim_; }
  ScriptedInstruments instruments_;
  std::unique_ptr<AdapterServer> server_;
  gpib::prologix::Prologix* backend_ = nullptr;
  int16_t board_ = -1, power_ = -1, dmm_ = -1;
  std::string dir_;

 private:
  std::unique_ptr<PacedSim> sim_;
};

}  // namespace prologix_test
