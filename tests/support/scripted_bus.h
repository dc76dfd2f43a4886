// The scripted bus of the module tests: the conversation the instruments
// must have, as a list of calls (device, command, reply or failure) with the
// virtual time at which each must come, checked in order. The test fails on
// a wrong call or command, a call at the wrong time, and on exchanges left
// over at the end (a reply nobody read). Commands and replies are given
// without the end byte: it belongs to the transfer layer.
//
// Where a test leaves the conversation to the instruments (hours of
// watchdog checks, read-outs one after another), the script may also hold
// standing answers: once its list is done, a write is taken as it comes and
// a read gives the answer to the last command written to that device that
// has one (a scanner input, a query), as the instruments keep what was
// chosen until something else is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "platform/sim/sim_platform.h"

namespace bus_test {

enum class Call { InitBoard, BecomeController, Clear, Write, Read, GoToLocal, GoToStandby };

struct Exchange {
  int64_t at_ms = -1;  // virtual time at which the call must come; -1: any time
  Call call = Call::Write;
  std::string device;  // the configured name: "GPIB0", "power", "prema1"
  std::string bytes;   // Write: the command; Read: the reply
  bool raw = false;    // bytes exactly as on the bus (no end byte added or expected)
  std::optional<gpib::Result> result;  // the call's outcome; default: success
  int duration_ms = 0;                 // how long the call keeps the bus

  Exchange& Raw() { return raw = true, *this; }
  Exchange& Returns(gpib::Result r) { return result = r, *this; }
  Exchange& Taking(int ms) { return duration_ms = ms, *this; }
};

Exchange InitBoard(int64_t at_ms, std::string board);
Exchange BecomeController(int64_t at_ms, std::string board, int v);
Exchange Clear(int64_t at_ms, std::string device);
Exchange Write(int64_t at_ms, std::string device, std::string command);
Exchange Read(int64_t at_ms, std::string device, std::string reply);
Exchange GoToLocal(int64_t at_ms, std::string device);
Exchange GoToStandby(int64_t at_ms, std::string board, int v);

// A device that does not answer: the call times out.
constexpr gpib::Result kTimeout{gpib::ERR | gpib::TIMO, gpib::EABO, 0};

// The calls still to come and what came.
struct Script {
  std::deque<Exchange> expected;
  // Standing answers by device and command: "prema1" -> "mo" -> " 2.34500E+01TC".
  std::map<std::string, std::map<std::string, std::string>> answers;
  // By device: the last command written to it that has a standing answer.
  std::map<std::string, std::string> chosen;
  // By device: how long its next unscripted read keeps the bus (a hung transfer).
  std::map<std::string, int> hold_next_read_ms;
  // "prema1 mo": how many unscripted reads gave that answer.
  std::map<std::string, int> reads_of;
  // What came, in order: "500 Write prema1 mo\n", "12400 Read prema1  2.34500E+01TC".
  std::vector<std::string> calls;
  std::vector<bool> busy;     // GpibBusy at each call
  int64_t call_ends_ms = -1;  // end of the call in progress (for the emergency clear)
  int calls_in_progress = 0;

  void Expect(const std::vector<Exchange>& steps, int64_t offset_ms = 0);
  void ExpectAllDone();
  // After a write of command to device, that device's reads give reply.
  void Answer(const std::string& device, const std::string& command, std::string reply);
  // How many calls came that read, after the prefix "<ms> ", like this:
  // "Clear power", "Read prema1  2.34500E+01TC".
  int Count(const std::string& call) const;
  // How many unscripted reads of device answered command.
  int ReadsOf(const std::string& device, const std::string& command) const;
  // Forgets what came (not what was chosen).
  void ForgetCalls();
};

class ScriptedBackend : public gpib::Backend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  gpib::Result InitBoard(const gpib::DeviceConfig& board) override;
  gpib::Result BecomeController(const gpib::DeviceConfig& board, int v) override;
  gpib::Result Clear(const gpib::DeviceConfig& device) override;
  gpib::Result Write(const gpib::DeviceConfig& device, const char* buffer, int32_t count) override;
  gpib::Result Read(const gpib::DeviceConfig& device, char* buffer, int32_t count) override;
  gpib::Result GoToLocal(const gpib::DeviceConfig& device) override;
  gpib::Result GoToStandby(const gpib::DeviceConfig& board, int v) override;
  bool AwaitCallInProgress(int timeout_ms) override;

 private:
  // Takes the next exchange and checks the call against it; nullopt when
  // the call was not the one expected.
  std::optional<Exchange> Take(Call call, const std::string& device, const std::string& bytes);
  // A call after the list is done, answered from the standing answers.
  std::optional<Exchange> Standing(Call call, const std::string& device, const std::string& bytes);
  gpib::Result Simple(Call call, const gpib::DeviceConfig& device, const std::string& bytes);
  void Hold(const Exchange& e);
  void Chose(const std::string& device, const std::string& bytes);
  std::shared_ptr<Script> script_;
};

// The bench as GPIB.CFG would name it: the board and both instruments.
gpib::Config BenchConfig();

// Virtual machine, scripted bus and fresh program modules for each test.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::sim::SimPlatform& sim() { return *sim_; }
  Script& script() { return *script_; }
  int64_t Now() const { return sim_->NowMs(); }
  // Everything written to the console so far.
  const std::string& Shown() const { return sim_->Transcript(); }
  // How many GPIB status boxes have been shown.
  int Boxes() const;
  // The texts appear on the console in this order.
  void ExpectShownInOrder(const std::vector<std::string>& texts) const;
  // The cells from (column, row) on, length characters.
  std::string TextAt(int column, int row, size_t length) const;
  // The conversation of a set-up in which everything answers, from offset_ms.
  void ExpectGoodSetUp(int64_t offset_ms = 0);
  // Runs InitInstruments against a good set-up; its conversation ends at 500 ms.
  void SetUpInstruments();
  // A bench in use for the read-out and watchdog tests: the program's safe
  // end, an event log, standing answers (the supply's measured current and
  // every scanner input of the multimeter, in the multimeter's layout:
  // reading in characters 1 to 12, function code from 13), and the
  // instruments set up.
  void SetUpABenchInUse();
  // The multimeter's reading of a scanner input ("m1", "mo"), 12 characters.
  void SetReading(const std::string& input, const std::string& reading);
  // The lines of the event log.
  std::vector<std::string> EventLogLines() const;

  // Puts the scripted bus behind the library with this configuration.
  void InstallBus(gpib::Config config);

 private:
  std::string drive_c_;
  std::unique_ptr<platform::sim::SimPlatform> sim_;
  std::shared_ptr<Script> script_;
};

// The status box takes its tone and 3 s when no key ends it.
constexpr int64_t kBoxMs = 3050;

}  // namespace bus_test
