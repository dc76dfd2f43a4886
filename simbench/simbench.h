// The simulated test bench: a programmable power supply, a precision
// multimeter with its input scanner, and the cable between them with a
// shunt and a thermal model. It sits behind the library like a real bus
// and cannot be told from one by the program. Deterministic under its
// seed; time passes only through platform::Delay and platform::MonotonicMs
// (virtual on the simulated machine), so every call is a wait point.
//
// The instruments sit at bus addresses (sim.psu.pad, sim.dmm.pad); a
// configured device at another address finds no listener.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "protocols/scanner.h"

namespace gpib::simbench {

enum class Instrument { PowerSupply, Multimeter, None };

// Faults of one instrument.
struct InstrumentFaults {
  bool silent = false;       // takes commands, never answers: reads time out (ERR TIMO, EABO)
  bool absent = false;       // not on the bus: writes and clears find no listener (ENOL)
  bool garbled = false;      // answers with bytes replaced (garble_percent of the answers)
  bool overlong = false;     // answers padded to overlong_bytes
  bool no_end_byte = false;  // answers without their final 0Ah (EOI still ends them)
  bool operator==(const InstrumentFaults&) const = default;
};

// What can go wrong; switchable from GPIB.CFG (sim.fault.*) and at run time.
struct Faults {
  InstrumentFaults psu;
  InstrumentFaults dmm;
  int garble_percent = 100;
  int overlong_bytes = 300;
  // A bus call that hangs: the first hang_calls calls at or after
  // hang_at_ms (to hang_on, or any device) keep the bus for hang_ms and
  // then fail with ERR TIMO, EABO; the command does not arrive.
  int64_t hang_ms = 0;
  int64_t hang_at_ms = 0;
  Instrument hang_on = Instrument::None;  // None: any call
  int hang_calls = 1;
  bool wrong_identity = false;  // the multimeter answers "ID?" as another model
  double psu_rounds_to_a = 0;  // the supply takes settings rounded to this step (0: its resolution)
  bool psu_refuses = false;    // the supply ignores "Current x"
  double extra_heating_w = 0;  // heat into the cable beyond I^2 R: a cable that overheats
  // A write of exactly this command (without its end byte) fails with
  // ERR TIMO, EABO and does not arrive: a lost channel or function command.
  std::string lose_write;
  bool operator==(const Faults&) const = default;
};

struct Options {
  uint64_t seed = 1;
  // bus: each call keeps the bus call_us + byte_us per byte, in whole ms rounded up
  int call_us = 500;
  int byte_us = 20;
  // power supply
  int psu_pad = 5;
  double psu_voltage_v = 18.0;  // the voltage setting at power-on: the compliance limit
  double psu_max_voltage_v = 30.0;
  double psu_resolution_a = 0.01;
  double psu_current_noise_a = 0.0002;  // measured current: uniform noise of this amplitude
  // multimeter with scanner
  int dmm_pad = 7;
  std::string dmm_identity = "PREMA DVM6001/SC";
  // Settling after a channel, function or trigger command, by the digit of
  // the last "T<n>" sent: a read before that returns the previous reading.
  std::array<int, 10> dmm_settle_ms{100, 100, 200, 450, 900, 5000, 5000, 5000, 5000, 5000};
  double dmm_temperature_noise_k = 0.01;
  double dmm_voltage_noise_v = 2e-6;
  // the five extra temperatures (m5..m9): ambient + coupling x cable heating
  std::array<double, 5> extra_coupling{0.1, 0.2, 0.3, 0.4, 0.5};
  // cable and shunt
  double shunt_ohm = 0.01;
  double cable_ohm_20c = 0.5;
  double alpha_per_k = 0.0039;
  double ambient_c = 20.0;
  double thermal_resistance_k_per_w = 6.0;
  double heat_capacity_j_per_k = 50.0;
  double max_cable_c = 1500.0;          // the model stops here (the cable would be gone)
  std::optional<double> cable_start_c;  // the cable's temperature at the start; default ambient
  Faults faults;
  // Every call the bench receives appended to this host file, one line
  // each ("<ms> <device> <op> <text>"), for tests of the real binary that
  // must see what reached the instruments, a crash's last clear included.
  std::string record_file;
  bool operator==(const Options&) const = default;
};

// The options in GPIB.CFG (sim.*), over the defaults. False with a message
// naming the line on an unknown option or a bad value.
bool OptionsFromConfig(const Config& config, Options* options, std::string* message);

// Makes "backend simbench" in GPIB.CFG the bench, with its options from
// there. The program and the tests register it before the library's first
// call; once is enough, more is harmless.
void RegisterBackend();

enum class Op { InitBoard, BecomeController, Clear, Write, Read, GoToLocal, GoToStandby };

// One call the bench received.
struct Received {
  int64_t at_ms = 0;   // virtual time at its start
  std::string device;  // the configured name ("power", "prema1", "GPIB0")
  Op op = Op::Write;
  std::string text;   // Write: the command without its end byte; Read: the answer delivered
  std::string bytes;  // Write: the bytes as sent; Read: as delivered
  Result result;
};

class Bench : public Backend {
 public:
  explicit Bench(Options options);
  ~Bench() override;

  // ---- for tests ----
  const Options& options() const { return options_; }
  Faults& faults() { return options_.faults; }
  // The calls received while KeepTransfers was on.
  const std::vector<Received>& received() const { return received_; }
  // The commands written to one device, in order, without end bytes.
  std::vector<std::string> Commands(const std::string& device) const;
  void ClearReceived() { received_.clear(); }

  double SetCurrentA() const { return psu_set_a_; }
  double VoltageSettingV() const { return psu_voltage_v_; }
  double OutputCurrentA();  // driven, after the compliance limit
  double CableTemperatureC();
  double CableResistanceOhm();
  // "mo", "m1", ...: the scanner input, empty before the first
  std::string Channel() const { return input_ != nullptr ? std::string(input_->text) : ""; }
  std::string Function() const { return function_; }  // "TC" or "VD"
  void SetCableTemperatureC(double t);
  // The instant the call in progress ends, -1 when none is.
  int64_t CallEndsAtMs() const { return call_ends_ms_; }

  // ---- Backend ----
  Result InitBoard(const DeviceConfig& board) override;
  Result BecomeController(const DeviceConfig& board, int v) override;
  Result Clear(const DeviceConfig& device) override;
  Result Write(const DeviceConfig& device, const char* buffer, int32_t count) override;
  Result Read(const DeviceConfig& device, char* buffer, int32_t count) override;
  Result GoToLocal(const DeviceConfig& device) override;
  Result GoToStandby(const DeviceConfig& board, int v) override;
  bool AwaitCallInProgress(int timeout_ms) override;

 private:
  Result BoardCall(const DeviceConfig& board, Op op, Result done);
  class CallTimer;
  Instrument At(const DeviceConfig& device) const;
  InstrumentFaults& FaultsOf(Instrument instrument);
  bool Hangs(Instrument instrument, int64_t now_ms);
  void Record(int64_t at_ms, const DeviceConfig& device, Op op, std::string bytes, Result r);
  void AppendToRecordFile(const Received& r) const;
  void Advance();  // the cable model up to now
  void Command(Instrument instrument, const std::string& command);
  void PowerSupplyCommand(const std::string& command);
  void MultimeterCommand(const std::string& command);
  std::string Answer(Instrument instrument);
  std::string Reading();
  std::string Damaged(Instrument instrument, std::string answer);
  double Noise(double amplitude);
  double DrivenCurrentA(double cable_c) const;
  double ResistanceAt(double cable_c) const;
  int DurationMs(size_t bytes) const;

  Options options_;
  uint64_t random_state_;
  int64_t model_ms_ = 0;  // the instant the cable model stands at
  double cable_c_ = 20.0;
  double psu_set_a_ = 0;
  double psu_voltage_v_ = 18.0;
  std::string psu_output_;                              // bytes waiting to be read
  const protocols::scanner::Command* input_ = nullptr;  // none chosen yet
  std::string function_ = "VD";
  int trigger_ = 5;
  int64_t settled_at_ms_ = 0;
  std::string last_reading_ = "+0.00000E+00VD";
  std::string dmm_output_;                   // a query's answer or the rest of an overlong one
  InstrumentFaults nobody_{.absent = true};  // an address where no instrument sits
  int hangs_done_ = 0;
  int64_t call_ends_ms_ = -1;
  std::vector<Received> received_;
};

// The bench behind the library now, null when the library uses another backend.
Bench* Active();

// Whether benches keep every call they receive in memory (received()):
// for tests, which ask for it; a program that runs for a week keeps none.
void KeepTransfers(bool keep);
bool KeepingTransfers();

}  // namespace gpib::simbench
