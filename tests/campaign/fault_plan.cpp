#include "tests/campaign/fault_plan.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/sim/sim_platform.h"

namespace campaign {

uint64_t Random::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

int64_t Random::Between(int64_t low, int64_t high) {
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int64_t>(Next() % span);
}

bool Random::Percent(int percent) { return Between(0, 99) < percent; }

namespace {

using platform::sim::FileOp;

// The bench's settings: 4 values per setting, 30 s between read-outs.
constexpr double kValues = 4;
constexpr double kIntervalS = 30;

struct Sweep {
  bool upwards, downwards;
  double minimum, maximum, step;
  const char *min_text, *max_text, *step_text;
  int weight;
};

// Short sweeps for many seeds, now and then a long one of many small steps.
const Sweep kSweeps[] = {
    {true, false, 1, 2, 1, "1", "2", "1", 4},
    {true, false, 0, 0.5, 0.5, "0", "0.5", "0.5", 3},
    {false, true, 1, 2, 0.5, "1", "2", "0,5", 3},
    {true, true, 2, 3, 1, "2", "3", "1", 3},
    {true, true, 0.5, 1.5, 0.5, "0.5", "1.5", "0.5", 2},
    {true, false, 0, 1, 0.1, "0", "1", "0.1", 1},
};

std::vector<double> Settings(const Sweep& s) {
  std::vector<double> currents;
  const int steps = static_cast<int>(std::lround((s.maximum - s.minimum) / s.step));
  if (s.upwards)
    for (int k = 0; k <= steps; ++k) currents.push_back(s.minimum + k * s.step);
  if (s.downwards)
    for (int k = s.upwards ? steps - 1 : steps; k >= 0; --k)
      currents.push_back(s.minimum + k * s.step);
  return currents;
}

double HoldS(double current, double maximum) {
  return current / maximum * 800 + 400 + (kValues + 0.6) * kIntervalS;
}

// From second 8 on, each setting held for the hold time of the one before it.
int64_t ExpectedMs(const Sweep& s, const std::vector<double>& currents) {
  double total = 8 + HoldS(0, s.maximum);
  for (size_t i = 0; i + 1 < currents.size(); ++i) total += HoldS(currents[i], s.maximum);
  return static_cast<int64_t>(total * 1000);
}

const Sweep& PickSweep(Random& random) {
  int all = 0;
  for (const Sweep& s : kSweeps) all += s.weight;
  int64_t at = random.Between(0, all - 1);
  for (const Sweep& s : kSweeps) {
    if (at < s.weight) return s;
    at -= s.weight;
  }
  return kSweeps[0];
}

MeasurementPlan PickMeasurement(Random& random, uint64_t seed) {
  const Sweep& s = PickSweep(random);
  const std::vector<double> currents = Settings(s);
  MeasurementPlan m;
  m.upwards = s.upwards;
  m.downwards = s.downwards;
  m.minimum = s.min_text;
  m.maximum = s.max_text;
  m.step = s.step_text;
  m.settings = static_cast<int>(currents.size());
  m.extra_temperatures = random.Percent(40);
  if (random.Percent(40)) m.personal_file = "p" + std::to_string(seed);
  m.expected_ms = ExpectedMs(s, currents);
  return m;
}

Target PickTarget(Random& random) {
  return random.Percent(50) ? Target::Multimeter : Target::PowerSupply;
}

// A window of time: now and then to the end of the run.
void Window(Random& random, int64_t span_ms, FaultEvent& f) {
  f.on_ms = random.Between(0, span_ms);
  if (random.Percent(20)) return;
  f.off_ms = f.on_ms + random.Between(5000, 400000);
}

FaultEvent InstrumentFault(Random& random, FaultKind kind, int64_t span_ms) {
  FaultEvent f;
  f.kind = kind;
  f.target = PickTarget(random);
  Window(random, span_ms, f);
  if (kind == FaultKind::Garbled) f.amount = random.Pick<double>({10, 50, 100});
  if (kind == FaultKind::Overlong) f.amount = random.Pick<double>({200, 256, 300, 600});
  if (kind == FaultKind::PsuRounds || kind == FaultKind::PsuRefuses) f.target = Target::PowerSupply;
  return f;
}

FaultEvent BusHang(Random& random, int64_t span_ms) {
  FaultEvent f;
  f.kind = FaultKind::BusHang;
  f.target = random.Pick<Target>({Target::PowerSupply, Target::Multimeter, Target::Any});
  f.on_ms = random.Between(0, span_ms);
  f.amount = random.Pick<double>({4000, 20000, 60000, 150000, 300000});
  f.calls = static_cast<int>(random.Between(1, 3));
  return f;
}

FaultEvent Overheat(Random& random, int64_t span_ms) {
  FaultEvent f;
  f.kind = FaultKind::Overheat;
  Window(random, span_ms, f);
  f.amount = random.Pick<double>({3, 10, 30, 100});
  return f;
}

FaultEvent FileOpFails(Random& random, int64_t span_ms, bool personal) {
  FaultEvent f;
  f.kind = FaultKind::FileOpFails;
  f.on_ms = random.Between(0, span_ms);
  f.file_op = static_cast<int>(random.Pick<FileOp>(
      {FileOp::Open, FileOp::Write, FileOp::Close, FileOp::Read, FileOp::Replace}));
  std::vector<std::string> files = {"VARN.LOG", "VARN.LOG", "VARN.INF"};
  if (personal) files.push_back("personal");
  f.file = random.Pick(files);
  if (f.file_op == static_cast<int>(FileOp::Replace)) f.file = "VARN.INF";
  f.count = static_cast<int>(random.Between(1, 3));
  return f;
}

FaultEvent FullDisk(Random& random, int64_t span_ms) {
  FaultEvent f;
  f.kind = FaultKind::FullDisk;
  f.on_ms = random.Between(0, span_ms);
  f.off_ms = random.Percent(30) ? kToTheEnd : f.on_ms + random.Between(2000, 300000);
  return f;
}

FaultEvent StopFromOutside(Random& random, int64_t span_ms) {
  FaultEvent f;
  f.kind = FaultKind::StopFromOutside;
  f.on_ms = random.Between(1000, span_ms);
  return f;
}

FaultEvent AnyFault(Random& random, int64_t span_ms, bool personal) {
  switch (random.Between(0, 15)) {
    case 0:
    case 1:
      return InstrumentFault(random, FaultKind::Silent, span_ms);
    case 2:
      return InstrumentFault(random, FaultKind::Absent, span_ms);
    case 3:
    case 4:
      return InstrumentFault(random, FaultKind::Garbled, span_ms);
    case 5:
      return InstrumentFault(random, FaultKind::Overlong, span_ms);
    case 6:
      return InstrumentFault(random, FaultKind::NoEndByte, span_ms);
    case 7:
      return InstrumentFault(
          random, random.Percent(50) ? FaultKind::PsuRounds : FaultKind::PsuRefuses, span_ms);
    case 8:
    case 9:
      return BusHang(random, span_ms);
    case 10:
    case 11:
      return Overheat(random, span_ms);
    case 12:
    case 13:
      return FileOpFails(random, span_ms, personal);
    case 14:
      return FullDisk(random, span_ms);
    default:
      return StopFromOutside(random, span_ms);
  }
}

// Faults that are there when the bench is switched on: most of them make
// the set-up fail.
const std::vector<std::string> kStartFaults = {
    "sim.fault.absent psu\n",
    "sim.fault.silent dmm\n",
    "sim.fault.wrong_identity 1\n",
    "sim.fault.garbled psu\n",
    "sim.fault.no_end_byte dmm\n",
    "sim.fault.overlong dmm\nsim.fault.overlong_bytes 300\n",
    "sim.fault.hang_ms 20000\nsim.fault.hang_at_ms 0\n",
};

std::vector<OperatorKey> PickKeys(Random& random, int64_t span_ms) {
  std::vector<OperatorKey> keys;
  const int64_t n = random.Between(0, 3);
  for (int64_t i = 0; i < n; ++i) {
    OperatorKey k;
    k.at_ms = random.Between(60000, std::max<int64_t>(60000, span_ms));
    k.key = random.Pick<char>({'h', 'a', 'v', 'u', 'i', 'm', 'n', 's', 'x', 'q'});
    k.answer = random.Percent(15) ? 'j' : '\r';
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(),
            [](const OperatorKey& a, const OperatorKey& b) { return a.at_ms < b.at_ms; });
  return keys;
}

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Silent:
      return "silent";
    case FaultKind::Absent:
      return "absent";
    case FaultKind::Garbled:
      return "garbled";
    case FaultKind::Overlong:
      return "overlong";
    case FaultKind::NoEndByte:
      return "no_end_byte";
    case FaultKind::PsuRounds:
      return "psu_rounds_0.1";
    case FaultKind::PsuRefuses:
      return "psu_refuses";
    case FaultKind::BusHang:
      return "bus_hang";
    case FaultKind::Overheat:
      return "overheat";
    case FaultKind::FileOpFails:
      return "file_op_fails";
    case FaultKind::FullDisk:
      return "full_disk";
    case FaultKind::StopFromOutside:
      return "SIGTERM";
    case FaultKind::TerminalLost:
      return "SIGHUP";
  }
  return "?";
}

const char* TargetName(Target t) {
  return t == Target::PowerSupply ? "psu" : t == Target::Multimeter ? "dmm" : "any";
}

const char* const kFileOpNames[] = {"open", "write", "read", "close", "replace"};

}  // namespace

std::string FaultEvent::Describe() const {
  std::ostringstream out;
  out << KindName(kind);
  if (kind <= FaultKind::BusHang) out << " " << TargetName(target);
  if (kind == FaultKind::FileOpFails)
    out << " " << kFileOpNames[file_op] << " " << file << " x" << count
        << (skip > 0 ? " after " + std::to_string(skip) : "");
  if (amount != 0) out << " (" << amount << ")";
  if (kind == FaultKind::BusHang) out << " x" << calls;
  out << " at " << on_ms << " ms";
  if (off_ms != kToTheEnd) out << " to " << off_ms << " ms";
  return out.str();
}

bool Plan::Has(FaultKind kind) const {
  for (const FaultEvent& f : faults)
    if (f.kind == kind) return true;
  return false;
}

bool Plan::CanHang() const {
  return Has(FaultKind::BusHang) || Has(FaultKind::Silent) || Has(FaultKind::Absent) ||
         !start_config.empty();
}

std::string Plan::Describe() const {
  std::ostringstream out;
  const MeasurementPlan& m = measurement;
  out << (m.upwards ? "up" : "") << (m.downwards ? "down" : "") << " " << m.minimum << ".."
      << m.maximum << " step " << m.step << " (" << m.settings << " settings, ~"
      << m.expected_ms / 1000 << " s)" << (m.extra_temperatures ? ", extra temperatures" : "")
      << (m.personal_file.empty() ? "" : ", personal file");
  if (!start_config.empty()) {
    std::string line = start_config;
    std::replace(line.begin(), line.end(), '\n', ' ');
    out << "; at power-on: " << line;
  }
  for (const FaultEvent& f : faults) out << "; " << f.Describe();
  for (const OperatorKey& k : keys)
    out << "; key '" << k.key << "' at " << k.at_ms << " ms" << (k.answer == 'j' ? " (yes)" : "")
        << (k.hold_ms > 0 ? " held " + std::to_string(k.hold_ms) + " ms" : "");
  return out.str();
}

Plan MakePlan(uint64_t seed) {
  Random random(seed * 0x2545F4914F6CDD1DULL + 1);
  Plan plan;
  plan.seed = seed;
  plan.measurement = PickMeasurement(random, seed);
  const int64_t span_ms = plan.measurement.expected_ms + 60000;
  if (random.Percent(8)) plan.start_config = random.Pick(kStartFaults);
  const int64_t faults = random.Between(1, 3);
  for (int64_t i = 0; i < faults; ++i)
    plan.faults.push_back(AnyFault(random, span_ms, !plan.measurement.personal_file.empty()));
  plan.keys = PickKeys(random, span_ms);
  // Drawn apart, so that the plans above stay what they were.
  Random holds(seed ^ 0xA5A5A5A5A5A5A5A5ULL);
  for (OperatorKey& k : plan.keys)
    if (holds.Percent(20)) k.hold_ms = holds.Between(30000, 300000);
  // A failing operation need not be the first at its instant: the one
  // after a line's write, or the second write of a line written in two.
  Random skips(seed ^ 0x0F0F0F0F0F0F0F0FULL);
  for (FaultEvent& f : plan.faults)
    if (f.kind == FaultKind::FileOpFails) f.skip = static_cast<int>(skips.Between(0, 2));
  // The terminal lost, and a stop from outside later, since nobody can
  // answer a box any more.
  Random hangup(seed ^ 0x3C3C3C3C3C3C3C3CULL);
  if (hangup.Percent(6)) {
    FaultEvent lost;
    lost.kind = FaultKind::TerminalLost;
    lost.on_ms = hangup.Between(1000, span_ms);
    FaultEvent stop;
    stop.kind = FaultKind::StopFromOutside;
    stop.on_ms = lost.on_ms + hangup.Between(60000, 3600000);
    plan.faults.push_back(lost);
    plan.faults.push_back(stop);
  }
  // The multimeter falls silent for good, and the cable overheats after:
  // the guard cannot see the heat and must stop the run on its blindness.
  Random blind(seed ^ 0x5A5A5A5A5A5A5A5AULL);
  if (blind.Percent(10)) {
    FaultEvent silent;
    silent.kind = FaultKind::Silent;
    silent.target = Target::Multimeter;
    silent.on_ms = blind.Between(60000, span_ms);
    FaultEvent heat;
    heat.kind = FaultKind::Overheat;
    heat.on_ms = silent.on_ms + blind.Between(0, 120000);
    heat.amount = blind.Pick<double>({30, 100});
    plan.faults.push_back(silent);
    plan.faults.push_back(heat);
  }
  plan.limit_ms = 2 * span_ms + 3600000;
  return plan;
}

}  // namespace campaign
