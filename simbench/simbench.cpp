#include "simbench/simbench.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/clock.h"
#include "protocols/multimeter.h"
#include "protocols/power_supply.h"
#include "protocols/scanner.h"
#include "simbench/simbench_cable.h"

namespace gpib::simbench {
namespace {

namespace dmm = protocols::multimeter;
namespace psu = protocols::power_supply;
namespace scanner = protocols::scanner;

Bench* active_bench = nullptr;
std::atomic<bool> keep_transfers{false};

constexpr int kModelStepMs = 1000;
constexpr char kEndByte = '\n';
constexpr const char* kWrongIdentity = "PREMA DVM5017";

Result Done(uint16_t sta = 0, uint16_t cnt = 0) {
  return Result{static_cast<uint16_t>(sta | CMPL), 0, cnt};
}
Result Failed(uint16_t sta, uint16_t err) {
  return Result{static_cast<uint16_t>(sta | ERR | CMPL), err, 0};
}
Result TimedOut() { return Failed(TIMO, EABO); }

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The whole text as one number, nothing before or after it.
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty() || text.front() == ' ') return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The value in whole steps; a step of 1/n A is kept as a decimal (1.23, not 123 x 0.01).
double RoundTo(double value, double step) {
  if (step <= 0) return value;
  double per_unit = std::round(1.0 / step);
  if (per_unit >= 1 && std::abs(per_unit * step - 1.0) < 1e-9) {
    return std::round(value * per_unit) / per_unit;
  }
  return std::round(value / step) * step;
}

CableModel ModelOf(const Options& o) {
  return CableModel{
      o.cable_ohm_20c,         o.alpha_per_k, o.ambient_c, o.thermal_resistance_k_per_w,
      o.heat_capacity_j_per_k, o.max_cable_c};
}

}  // namespace

// Keeps the bus for a call's duration (a wait point), marking when it ends.
class Bench::CallTimer {
 public:
  CallTimer(Bench& bench, int64_t duration_ms)
      : bench_(bench), outer_ends_ms_(bench.call_ends_ms_) {
    bench_.call_ends_ms_ = platform::MonotonicMs() + duration_ms;
    platform::Delay(static_cast<int>(std::min<int64_t>(duration_ms, INT32_MAX)));
  }
  ~CallTimer() { bench_.call_ends_ms_ = outer_ends_ms_; }
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

 private:
  Bench& bench_;
  int64_t outer_ends_ms_;
};

Bench::Bench(Options options) : options_(std::move(options)) {
  random_state_ = options_.seed;
  model_ms_ = platform::MonotonicMs();
  cable_c_ = options_.cable_start_c.value_or(options_.ambient_c);
  psu_voltage_v_ = options_.psu_voltage_v;
  active_bench = this;
}

Bench::~Bench() {
  if (active_bench == this) active_bench = nullptr;
}

Bench* Active() { return active_bench; }

void KeepTransfers(bool keep) { keep_transfers.store(keep, std::memory_order_relaxed); }
bool KeepingTransfers() { return keep_transfers.load(std::memory_order_relaxed); }

// ---------------- for tests ----------------

std::vector<std::string> Bench::Commands(const std::string& device) const {
  std::vector<std::string> commands;
  for (const Received& r : received_) {
    if (r.op == Op::Write && r.device == device) commands.push_back(r.text);
  }
  return commands;
}

double Bench::OutputCurrentA() {
  Advance();
  return DrivenCurrentA(cable_c_);
}

double Bench::CableTemperatureC() {
  Advance();
  return cable_c_;
}

double Bench::CableResistanceOhm() {
  Advance();
  return ResistanceAt(cable_c_);
}

void Bench::SetCableTemperatureC(double t) {
  Advance();
  cable_c_ = t;
}

// ---------------- the model ----------------

double Bench::ResistanceAt(double cable_c) const {
  return simbench::CableResistanceOhm(ModelOf(options_), cable_c);
}

double Bench::DrivenCurrentA(double cable_c) const {
  if (psu_set_a_ <= 0) return 0;
  double ohm = ResistanceAt(cable_c) + options_.shunt_ohm;
  if (ohm <= 0) return psu_set_a_;
  return std::min(psu_set_a_, psu_voltage_v_ / ohm);
}

void Bench::Advance() {
  int64_t now = platform::MonotonicMs();
  CableModel model = ModelOf(options_);
  while (model_ms_ < now) {
    int64_t step = std::min<int64_t>(kModelStepMs, now - model_ms_);
    cable_c_ = StepCable(model, cable_c_, DrivenCurrentA(cable_c_), options_.faults.extra_heating_w,
                         static_cast<double>(step) / 1000.0);
    model_ms_ += step;
  }
}

// splitmix64: the same numbers under the same seed everywhere.
double Bench::Noise(double amplitude) {
  uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  double unit = static_cast<double>(z >> 11) / 9007199254740992.0;  // [0, 1)
  return amplitude * (2.0 * unit - 1.0);
}

// ---------------- the bus ----------------

int Bench::DurationMs(size_t bytes) const {
  int64_t us = options_.call_us + static_cast<int64_t>(bytes) * options_.byte_us;
  return static_cast<int>((us + 999) / 1000);
}

Instrument Bench::At(const DeviceConfig& device) const {
  if (device.is_board || device.secondary_address != 0) return Instrument::None;
  if (device.primary_address == options_.psu_pad) return Instrument::PowerSupply;
  if (device.primary_address == options_.dmm_pad) return Instrument::Multimeter;
  return Instrument::None;
}

InstrumentFaults& Bench::FaultsOf(Instrument instrument) {
  if (instrument == Instrument::PowerSupply) return options_.faults.psu;
  if (instrument == Instrument::Multimeter) return options_.faults.dmm;
  return nobody_;
}

bool Bench::Hangs(Instrument instrument, int64_t now_ms) {
  const Faults& f = options_.faults;
  if (f.hang_ms <= 0 || hangs_done_ >= f.hang_calls || now_ms < f.hang_at_ms) return false;
  if (f.hang_on != Instrument::None && f.hang_on != instrument) return false;
  ++hangs_done_;
  return true;
}

void Bench::Record(int64_t at_ms, const DeviceConfig& device, Op op, std::string bytes, Result r) {
  Received received{at_ms, device.name, op, bytes, bytes, r};
  if (op == Op::Write && !received.text.empty() && received.text.back() == kEndByte) {
    received.text.pop_back();
  }
  if (!options_.record_file.empty()) AppendToRecordFile(received);
  if (keep_transfers.load(std::memory_order_relaxed)) received_.push_back(std::move(received));
}

// One write per line to a file opened for appending, so that a crash's
// last call is in it even when the process dies right after.
void Bench::AppendToRecordFile(const Received& r) const {
  static constexpr const char* kOpNames[] = {"InitBoard", "BecomeController", "Clear",      "Write",
                                             "Read",      "GoToLocal",        "GoToStandby"};
  std::string line = std::to_string(r.at_ms) + " " + r.device + " " +
                     kOpNames[static_cast<size_t>(r.op)] + " " + r.text + "\n";
  const int fd =
      ::open(options_.record_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// A call to the board alone: it takes the bus for its time (or hangs).
Result Bench::BoardCall(const DeviceConfig& board, Op op, Result done) {
  int64_t at = platform::MonotonicMs();
  Result r = done;
  if (Hangs(Instrument::None, at)) {
    CallTimer timer(*this, options_.faults.hang_ms);
    r = TimedOut();
  } else {
    CallTimer timer(*this, DurationMs(0));
  }
  Record(at, board, op, "", r);
  return r;
}

Result Bench::InitBoard(const DeviceConfig& board) {
  return BoardCall(board, Op::InitBoard, Done(CIC));
}

Result Bench::BecomeController(const DeviceConfig& board, int) {
  return BoardCall(board, Op::BecomeController, Done(CIC | ATN));
}

Result Bench::GoToStandby(const DeviceConfig& board, int) {
  return BoardCall(board, Op::GoToStandby, Done(CIC));
}

Result Bench::Clear(const DeviceConfig& device) {
  int64_t at = platform::MonotonicMs();
  Instrument instrument = At(device);
  Result r = Done();
  if (Hangs(instrument, at)) {
    CallTimer timer(*this, options_.faults.hang_ms);
    r = TimedOut();
  } else if (FaultsOf(instrument).absent) {
    CallTimer timer(*this, DurationMs(0));
    r = Failed(0, ENOL);
  } else {
    Advance();
    if (instrument == Instrument::PowerSupply) {
      psu_set_a_ = 0;  // a device clear drops the output to 0 A
      psu_output_.clear();
    } else {
      dmm_output_.clear();
    }
    CallTimer timer(*this, DurationMs(0));
  }
  Record(at, device, Op::Clear, "", r);
  return r;
}

Result Bench::GoToLocal(const DeviceConfig& device) {
  int64_t at = platform::MonotonicMs();
  Instrument instrument = device.is_board ? Instrument::None : At(device);
  Result r = Done(device.is_board ? CIC : 0);
  if (Hangs(instrument, at)) {
    CallTimer timer(*this, options_.faults.hang_ms);
    r = TimedOut();
  } else {
    CallTimer timer(*this, DurationMs(0));
    if (!device.is_board && FaultsOf(instrument).absent) r = Failed(0, ENOL);
  }
  Record(at, device, Op::GoToLocal, "", r);
  return r;
}

Result Bench::Write(const DeviceConfig& device, const char* buffer, int32_t count) {
  int64_t at = platform::MonotonicMs();
  Instrument instrument = At(device);
  std::string bytes = count > 0 ? std::string(buffer, static_cast<size_t>(count)) : std::string();
  Result r = Done(0, static_cast<uint16_t>(count));
  const bool lost = !options_.faults.lose_write.empty() &&
                    bytes == options_.faults.lose_write + static_cast<char>(kEndByte);
  if (Hangs(instrument, at)) {
    CallTimer timer(*this, options_.faults.hang_ms);
    r = TimedOut();
  } else if (FaultsOf(instrument).absent) {
    CallTimer timer(*this, DurationMs(0));
    r = Failed(0, ENOL);
  } else if (lost) {
    CallTimer timer(*this, DurationMs(bytes.size()));
    r = TimedOut();
  } else {
    Advance();
    size_t start = 0;
    while (start <= bytes.size()) {
      size_t end = std::min(bytes.find(kEndByte, start), bytes.size());
      std::string command = bytes.substr(start, end - start);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      if (!command.empty() || start == 0) Command(instrument, command);
      start = end + 1;
    }
    CallTimer timer(*this, DurationMs(bytes.size()));
  }
  Record(at, device, Op::Write, bytes, r);
  return r;
}

Result Bench::Read(const DeviceConfig& device, char* buffer, int32_t count) {
  int64_t at = platform::MonotonicMs();
  Instrument instrument = At(device);
  Result r;
  std::string delivered;
  if (Hangs(instrument, at)) {
    CallTimer timer(*this, options_.faults.hang_ms);
    r = TimedOut();
  } else {
    Advance();
    std::string& output = instrument == Instrument::PowerSupply ? psu_output_ : dmm_output_;
    if (instrument == Instrument::Multimeter && output.empty() && !FaultsOf(instrument).silent) {
      output = Damaged(instrument, Reading());
    }
    if (instrument == Instrument::None || FaultsOf(instrument).silent || output.empty()) {
      CallTimer timer(*this, device.timeout_ms);
      r = TimedOut();
    } else {
      size_t n = std::min(output.size(), static_cast<size_t>(count));
      delivered = output.substr(0, n);
      output.erase(0, n);
      std::copy(delivered.begin(), delivered.end(), buffer);
      r = Done(output.empty() ? END : 0, static_cast<uint16_t>(n));  // EOI on the last byte
      CallTimer timer(*this, DurationMs(n));
    }
  }
  Record(at, device, Op::Read, delivered, r);
  return r;
}

bool Bench::AwaitCallInProgress(int timeout_ms) {
  if (call_ends_ms_ < 0) return true;
  int64_t remaining = call_ends_ms_ - platform::MonotonicMs();
  if (remaining <= timeout_ms) {
    platform::Delay(static_cast<int>(std::max<int64_t>(0, remaining)));
    return true;
  }
  platform::Delay(std::max(0, timeout_ms));
  return false;
}

// ---------------- the instruments ----------------

void Bench::Command(Instrument instrument, const std::string& command) {
  if (instrument == Instrument::PowerSupply) PowerSupplyCommand(command);
  if (instrument == Instrument::Multimeter) MultimeterCommand(command);
}

// The supply knows the commands of its table; it ignores any other.
void Bench::PowerSupplyCommand(const std::string& command) {
  psu_output_.clear();  // a new command drops an answer nobody read
  std::string_view number;
  const psu::Command* known = protocols::Recognise(psu::kCommands, command, &number);
  if (known == nullptr) return;
  std::string answer;
  double value = 0;
  switch (known->meaning) {
    case psu::Meaning::AskCurrent:
      answer = Format("%.2f", psu_set_a_);
      break;
    case psu::Meaning::AskVoltage:
      answer = Format("%.3f", psu_voltage_v_);
      break;
    case psu::Meaning::MeasureCurrent:
      answer = Format("%.4f", DrivenCurrentA(cable_c_) + Noise(options_.psu_current_noise_a));
      break;
    case psu::Meaning::SetCurrent:
      if (ParseNumber(std::string(number), &value)) {
        const Faults& f = options_.faults;
        double step = f.psu_rounds_to_a > 0 ? f.psu_rounds_to_a : options_.psu_resolution_a;
        if (value >= 0 && !f.psu_refuses) psu_set_a_ = RoundTo(value, step);
      }
      break;
    case psu::Meaning::SetVoltage:
      if (ParseNumber(std::string(number), &value) && value >= 0 &&
          value <= options_.psu_max_voltage_v)
        psu_voltage_v_ = std::round(value * 1000) / 1000;
      break;
  }
  if (!answer.empty()) psu_output_ = Damaged(Instrument::PowerSupply, answer + kEndByte);
}

// The multimeter knows the commands of its table and its scanner's; it
// ignores any other. Every command but the identification restarts the
// settling of the next reading, for as long as its integration takes.
void Bench::MultimeterCommand(const std::string& command) {
  dmm_output_.clear();
  std::string_view number;
  if (const scanner::Command* input = protocols::Recognise(scanner::kCommands, command, &number)) {
    input_ = input;
  } else if (const dmm::Command* known = protocols::Recognise(dmm::kCommands, command, &number)) {
    if (known->meaning == dmm::Meaning::Identify) {
      std::string id = options_.faults.wrong_identity ? kWrongIdentity : options_.dmm_identity;
      dmm_output_ = Damaged(Instrument::Multimeter, id + kEndByte);
      return;
    }
    if (known->function != dmm::Function::Unchanged) function_ = dmm::CodeOf(known->function);
    if (known->trigger >= 0) trigger_ = known->trigger;
  } else {
    return;
  }
  settled_at_ms_ = platform::MonotonicMs() + options_.dmm_settle_ms[static_cast<size_t>(trigger_)];
}

// A reading from the scanner input: before it has settled, the previous one.
std::string Bench::Reading() {
  if (platform::MonotonicMs() < settled_at_ms_) return last_reading_ + kEndByte;
  double value = 9.9e37;  // an open input
  double current = DrivenCurrentA(cable_c_);
  double voltage_noise = Noise(options_.dmm_voltage_noise_v);
  double temperature_noise = Noise(options_.dmm_temperature_noise_k);
  if (input_ != nullptr) {
    switch (input_->meaning) {
      case scanner::Meaning::CableTemperatureInput:
        value = cable_c_ + temperature_noise;
        break;
      case scanner::Meaning::ShuntInput:
        value = current * options_.shunt_ohm + voltage_noise;
        break;
      case scanner::Meaning::CableInput:
        value = current * ResistanceAt(cable_c_) + voltage_noise;
        break;
      case scanner::Meaning::ExtraTemperatureInput: {
        double coupling = options_.extra_coupling[static_cast<size_t>(input_->extra)];
        value = options_.ambient_c + coupling * (cable_c_ - options_.ambient_c) + temperature_noise;
        break;
      }
    }
  }
  last_reading_ = Format("%+12.5E", value) + function_;
  return last_reading_ + kEndByte;
}

// The answer as the faults of the instrument deliver it.
std::string Bench::Damaged(Instrument instrument, std::string answer) {
  const InstrumentFaults& f = FaultsOf(instrument);
  if (f.garbled && Noise(50.0) + 50.0 < options_.faults.garble_percent) {
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
      if (i > 0 && Noise(1.0) < 0) continue;
      uint8_t low = i == 0 ? 0x80 : 0x01;
      uint8_t byte = static_cast<uint8_t>(low + (Noise(0.5) + 0.5) * (0x100 - low));
      answer[i] = static_cast<char>(byte == 0x0A ? 0x0B : byte);
    }
  }
  if (f.overlong && answer.size() < static_cast<size_t>(options_.faults.overlong_bytes)) {
    answer.insert(answer.size() - 1,
                  static_cast<size_t>(options_.faults.overlong_bytes) - answer.size(), '#');
  }
  if (f.no_end_byte && !answer.empty() && answer.back() == kEndByte) answer.pop_back();
  return answer;
}

}  // namespace gpib::simbench
