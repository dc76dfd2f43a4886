// The simulated bench's options in GPIB.CFG: "sim.<key> <value>".
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "gpib/backends.h"
#include "gpib/config.h"
#include "simbench/simbench.h"

namespace gpib::simbench {
namespace {

using Setter = std::function<bool(const std::string& value, Options* o)>;

bool ToDouble(const std::string& text, double low, double high, double* out) {
  Config one;
  one.options["v"] = text;
  double v = 0;
  if (!OptionDouble(one, "v", &v) || v < low || v > high) return false;
  *out = v;
  return true;
}

template <typename Int>
bool ToInt(const std::string& text, long long low, long long high, Int* out) {
  Config one;
  one.options["v"] = text;
  long long v = 0;
  if (!OptionInt(one, "v", &v) || v < low || v > high) return false;
  *out = static_cast<Int>(v);
  return true;
}

bool ToFlag(const std::string& text, bool* out) {
  if (text != "0" && text != "1") return false;
  *out = text == "1";
  return true;
}

bool ToInstrument(const std::string& text, Instrument* out) {
  if (text == "psu")
    *out = Instrument::PowerSupply;
  else if (text == "dmm")
    *out = Instrument::Multimeter;
  else if (text == "any")
    *out = Instrument::None;
  else
    return false;
  return true;
}

// "psu", "dmm", "psu dmm" or "none": the instruments a fault applies to.
Setter InstrumentFlag(bool InstrumentFaults::*flag) {
  return [flag](const std::string& value, Options* o) {
    std::istringstream words(value);
    std::string word;
    bool psu = false, dmm = false;
    while (words >> word) {
      if (word == "psu")
        psu = true;
      else if (word == "dmm")
        dmm = true;
      else if (word != "none")
        return false;
    }
    o->faults.psu.*flag = psu;
    o->faults.dmm.*flag = dmm;
    return true;
  };
}

Setter Number(double Options::*field, double low, double high) {
  return [=](const std::string& v, Options* o) { return ToDouble(v, low, high, &(o->*field)); };
}
Setter FaultNumber(double Faults::*field, double low, double high) {
  return
      [=](const std::string& v, Options* o) { return ToDouble(v, low, high, &(o->faults.*field)); };
}
Setter Integer(int Options::*field, long long low, long long high) {
  return [=](const std::string& v, Options* o) { return ToInt(v, low, high, &(o->*field)); };
}

template <typename Int>
Setter FaultInteger(Int Faults::*field, long long low, long long high) {
  return [=](const std::string& v, Options* o) { return ToInt(v, low, high, &(o->faults.*field)); };
}
Setter FaultFlag(bool Faults::*field) {
  return [=](const std::string& v, Options* o) { return ToFlag(v, &(o->faults.*field)); };
}

// Five coupling factors, one for each extra temperature input.
bool ToCouplings(const std::string& value, Options* o) {
  std::istringstream words(value);
  std::string word;
  size_t n = 0;
  while (words >> word) {
    if (n >= o->extra_coupling.size() || !ToDouble(word, -100, 100, &o->extra_coupling[n]))
      return false;
    ++n;
  }
  return n == o->extra_coupling.size();
}

bool ToCableStart(const std::string& value, Options* o) {
  double start_c = 0;
  if (!ToDouble(value, -273.15, 100000, &start_c)) return false;
  o->cable_start_c = start_c;
  return true;
}

constexpr double kHuge = 1e12;
constexpr long long kMaxMs = std::numeric_limits<int>::max();  // a wait is an int of ms

std::vector<std::pair<std::string, Setter>> Table() {
  std::vector<std::pair<std::string, Setter>> t = {
      {"sim.seed",
       [](const std::string& v, Options* o) {
         return ToInt(v, 0, std::numeric_limits<long long>::max(), &o->seed);
       }},
      {"sim.bus.call_us", Integer(&Options::call_us, 0, 10000000)},
      {"sim.bus.byte_us", Integer(&Options::byte_us, 0, 1000000)},
      {"sim.psu.pad", Integer(&Options::psu_pad, 0, 30)},
      {"sim.psu.voltage_v", Number(&Options::psu_voltage_v, 0, 1000)},
      {"sim.psu.max_voltage_v", Number(&Options::psu_max_voltage_v, 0, 1000)},
      {"sim.psu.resolution_a", Number(&Options::psu_resolution_a, 0, 100)},
      {"sim.psu.current_noise_a", Number(&Options::psu_current_noise_a, 0, 100)},
      {"sim.dmm.pad", Integer(&Options::dmm_pad, 0, 30)},
      {"sim.dmm.identity",
       [](const std::string& v, Options* o) { return o->dmm_identity = v, true; }},
      {"sim.dmm.temperature_noise_k", Number(&Options::dmm_temperature_noise_k, 0, 1000)},
      {"sim.dmm.voltage_noise_v", Number(&Options::dmm_voltage_noise_v, 0, 1000)},
      {"sim.dmm.extra_coupling", &ToCouplings},
      {"sim.shunt_ohm", Number(&Options::shunt_ohm, 1e-9, kHuge)},
      {"sim.cable_ohm_20c", Number(&Options::cable_ohm_20c, 1e-9, kHuge)},
      {"sim.alpha_per_k", Number(&Options::alpha_per_k, -0.01, 0.1)},
      {"sim.ambient_c", Number(&Options::ambient_c, -273.15, 1000)},
      {"sim.thermal_resistance_k_per_w", Number(&Options::thermal_resistance_k_per_w, 1e-6, kHuge)},
      {"sim.heat_capacity_j_per_k", Number(&Options::heat_capacity_j_per_k, 1e-3, kHuge)},
      {"sim.max_cable_c", Number(&Options::max_cable_c, 0, 100000)},
      {"sim.cable_start_c", &ToCableStart},
      {"sim.fault.silent", InstrumentFlag(&InstrumentFaults::silent)},
      {"sim.fault.absent", InstrumentFlag(&InstrumentFaults::absent)},
      {"sim.fault.garbled", InstrumentFlag(&InstrumentFaults::garbled)},
      {"sim.fault.overlong", InstrumentFlag(&InstrumentFaults::overlong)},
      {"sim.fault.no_end_byte", InstrumentFlag(&InstrumentFaults::no_end_byte)},
      {"sim.fault.garble_percent", FaultInteger(&Faults::garble_percent, 0, 100)},
      {"sim.fault.overlong_bytes", FaultInteger(&Faults::overlong_bytes, 256, 65535)},
      {"sim.fault.hang_ms", FaultInteger(&Faults::hang_ms, 0, kMaxMs)},
      {"sim.fault.hang_at_ms", FaultInteger(&Faults::hang_at_ms, 0, kMaxMs)},
      {"sim.fault.hang_on",
       [](const std::string& v, Options* o) { return ToInstrument(v, &o->faults.hang_on); }},
      {"sim.fault.hang_calls", FaultInteger(&Faults::hang_calls, 0, 1000000000)},
      {"sim.fault.wrong_identity", FaultFlag(&Faults::wrong_identity)},
      {"sim.fault.psu_rounds_to_a", FaultNumber(&Faults::psu_rounds_to_a, 0, 100)},
      {"sim.fault.psu_refuses", FaultFlag(&Faults::psu_refuses)},
      {"sim.fault.extra_heating_w", FaultNumber(&Faults::extra_heating_w, -kHuge, kHuge)},
      {"sim.fault.lose_write",
       [](const std::string& v, Options* o) {
         return !v.empty() && (o->faults.lose_write = v, true);
       }},
      {"sim.record_file",
       [](const std::string& v, Options* o) { return !v.empty() && (o->record_file = v, true); }},
  };
  for (int digit = 0; digit <= 9; ++digit) {
    t.push_back({"sim.dmm.settle_t" + std::to_string(digit) + "_ms",
                 [digit](const std::string& v, Options* o) {
                   return ToInt(v, 0, kMaxMs, &o->dmm_settle_ms[static_cast<size_t>(digit)]);
                 }});
  }
  return t;
}

}  // namespace

bool OptionsFromConfig(const Config& config, Options* options, std::string* message) {
  static const std::vector<std::pair<std::string, Setter>> table = Table();
  for (const auto& [key, value] : config.options) {
    if (key.rfind("sim.", 0) != 0) continue;
    auto line = config.option_lines.find(key);
    std::string where = line == config.option_lines.end()
                            ? std::string("Error in GPIB.CFG file: ")
                            : "Error in GPIB.CFG file, line " + std::to_string(line->second) + ": ";
    const Setter* setter = nullptr;
    for (const auto& entry : table) {
      if (entry.first == key) setter = &entry.second;
    }
    if (setter == nullptr) return *message = where + "unknown option " + key, false;
    if (!(*setter)(value, options)) {
      return *message = where + "bad value \"" + value + "\" for " + key, false;
    }
  }
  if (options->psu_pad == options->dmm_pad) {
    // The later of the two lines makes the clash (one may be left at its default).
    int line = 0;
    for (const char* key : {"sim.psu.pad", "sim.dmm.pad"}) {
      auto at = config.option_lines.find(key);
      if (at != config.option_lines.end()) line = std::max(line, at->second);
    }
    return *message = "Error in GPIB.CFG file, line " + std::to_string(line) +
                      ": sim.psu.pad and sim.dmm.pad are the same",
           false;
  }
  return true;
}

namespace {

MadeBackend MakeBench(const Config& config) {
  MadeBackend made;
  Options options;
  if (!OptionsFromConfig(config, &options, &made.message)) return made;
  made.backend = std::make_unique<Bench>(std::move(options));
  return made;
}

}  // namespace

void RegisterBackend() { gpib::RegisterBackend("simbench", &MakeBench); }

}  // namespace gpib::simbench
