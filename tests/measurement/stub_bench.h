// A small bench behind the GPIB library for the read-out and watchdog
// tests: a power supply that remembers its setting (a device clear drops it
// to 0 A) and a multimeter whose scanner inputs answer with texts the test
// sets, in the layout "reading in characters 1 to 12, function code from
// 13". A call can be made to keep the bus for a while (a hung transfer);
// the emergency clear then waits for the instant the bus is free again.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "platform/sim/sim_platform.h"

namespace measurement_test {

struct Bench {
  // ---- what the instruments answer ----
  std::string measured_current = "1.50000";        // "Measure:Current?"
  std::map<std::string, std::string> readings = {  // by scanner input, 12 characters
      {"mo", " 2.34500E+01"}, {"m3", "+1.20000E-01"}, {"m1", "+1.50000E-02"},
      {"m5", " 2.10000E+01"}, {"m6", " 2.20000E+01"}, {"m7", " 2.30000E+01"},
      {"m8", " 2.40000E+01"}, {"m9", " 2.50000E+01"}};
  // The next read of the multimeter keeps the bus this long (0: no hang).
  int hang_next_dmm_read_ms = 0;

  // ---- what the bench saw ----
  std::string channel;
  std::string set_current = "0";  // the value of the last "Current x"
  double output_amperes = 0;      // 0 after a device clear
  int power_clears = 0;
  int temperature_reads = 0;
  std::vector<std::string> log;  // "12400 prema1 m3", in order
  int64_t call_ends_ms = -1;
  int calls_in_progress = 0;
};

class StubBackend : public gpib::Backend {
 public:
  explicit StubBackend(std::shared_ptr<Bench> bench) : bench_(std::move(bench)) {}
  gpib::Result InitBoard(const gpib::DeviceConfig&) override { return Done(); }
  gpib::Result BecomeController(const gpib::DeviceConfig&, int) override { return Done(); }
  gpib::Result Clear(const gpib::DeviceConfig& device) override;
  gpib::Result Write(const gpib::DeviceConfig& device, const char* buffer, int32_t count) override;
  gpib::Result Read(const gpib::DeviceConfig& device, char* buffer, int32_t count) override;
  gpib::Result GoToLocal(const gpib::DeviceConfig&) override { return Done(); }
  gpib::Result GoToStandby(const gpib::DeviceConfig&, int) override { return Done(); }
  bool AwaitCallInProgress(int timeout_ms) override;

 private:
  static gpib::Result Done(uint16_t count = 0) { return gpib::Result{gpib::CMPL, 0, count}; }
  std::string Answer(const std::string& device, const std::string& command);
  std::shared_ptr<Bench> bench_;
  std::map<std::string, std::string> pending_;  // the answer each device holds
};

// A virtual machine with the stub bench behind the library, the
// instruments set up, and fresh program modules.
class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Made at the first call with options() as they stand then.
  platform::sim::SimPlatform& sim();
  Bench& bench() { return *bench_; }
  // Runs InitInstruments against the stub; fails the test when it does not succeed.
  void SetUpInstruments();
  std::string EventLog() const;
  // The lines of the event log from the given one (0 = the first).
  std::vector<std::string> EventLogLines() const;
  platform::sim::Options& options() { return options_; }

 private:
  platform::sim::Options options_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
  std::shared_ptr<Bench> bench_;
};

}  // namespace measurement_test
