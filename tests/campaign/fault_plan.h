// One run of the fault campaign, drawn from its seed: the measurement the
// operator starts, the faults switched on at seeded instants (on the bench,
// in the file system, from outside), and the keys the operator presses
// during the run. The same seed gives the same plan everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

// splitmix64, with the few draws the plan needs; no library distribution,
// so that a seed means the same run with every standard library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  int64_t Between(int64_t low, int64_t high);  // both included
  bool Percent(int percent);
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(Between(0, static_cast<int64_t>(from.size()) - 1))];
  }

 private:
  uint64_t state_;
};

enum class FaultKind {
  // the instruments, for a window of time
  Silent,      // takes commands, never answers
  Absent,      // not on the bus
  Garbled,     // answers with bytes replaced
  Overlong,    // answers padded beyond the read buffer
  NoEndByte,   // answers without their final line feed
  PsuRounds,   // the supply takes settings rounded to 0.1 A
  PsuRefuses,  // the supply ignores "Current x"
  // the bus and the cable
  BusHang,   // one or more calls keep the bus, then time out
  Overheat,  // heat into the cable beyond I^2 R
  // the file system
  FileOpFails,  // the next operations of one kind on one file fail
  FullDisk,     // every write and every replacement fails
  // from outside
  StopFromOutside,  // SIGTERM
  TerminalLost,     // SIGHUP: the program goes on without a screen (and a SIGTERM later)
};

enum class Target { PowerSupply, Multimeter, Any };

constexpr int64_t kToTheEnd = INT64_MAX;

struct FaultEvent {
  FaultKind kind = FaultKind::Silent;
  Target target = Target::Any;
  int64_t on_ms = 0;
  int64_t off_ms = kToTheEnd;
  // Garbled: percent of answers; Overlong: bytes; BusHang: ms the bus is
  // kept; Overheat: watts.
  double amount = 0;
  int calls = 1;     // BusHang: how many calls hang
  int file_op = 0;   // FileOpFails: platform::sim::FileOp as int
  std::string file;  // FileOpFails: "VARN.LOG", "VARN.INF" or "personal"
  int count = 1;     // FileOpFails: operations that fail
  int skip = 0;      // FileOpFails: matching operations that still work before them
  std::string Describe() const;
};

struct MeasurementPlan {
  bool upwards = true;
  bool downwards = false;
  std::string minimum, maximum, step;  // as typed
  int settings = 0;                    // the currents of the sweep
  bool extra_temperatures = false;
  std::string personal_file;  // empty: none
  int64_t expected_ms = 0;    // about how long the measurement lasts
};

// A key pressed on the status screen during the run, and the answer to the
// question it opens ('j' yes, '\r' the preselected No).
struct OperatorKey {
  int64_t at_ms = 0;
  char key = 'a';
  char answer = '\r';
  int64_t hold_ms = 0;  // how long the operator leaves the question open; 0: a moment
};

struct Plan {
  uint64_t seed = 0;
  MeasurementPlan measurement;
  std::string start_config;  // GPIB.CFG lines: faults already there at power-on
  std::vector<FaultEvent> faults;
  std::vector<OperatorKey> keys;
  int64_t limit_ms = 0;  // virtual time after which the run counts as stuck
  bool Has(FaultKind kind) const;
  // A bus that hangs (a hang stop needs nine busy checks in a row, about
  // 111 s of one hanging call or of several), or an instrument that is
  // gone (a read-out whose every transfer fails with its 3 s status box
  // can hold the instruments as long), or a fault at power-on.
  bool CanHang() const;
  std::string Describe() const;
};

Plan MakePlan(uint64_t seed);

}  // namespace campaign
