// Benches and plans the tests rehearse.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "rehearsal.h"

namespace varn_rehearse::fixtures {

// Tests fill this by position, as in {0.8, 0.0043, 4.5, 120, 23}, so the order of the fields
// matters. With the defaults 4 A gives 0.5 x 16 = 8 W, and 8 x 6 = 48 K above the ambient 20 °C,
// before the resistance rises with the heat.
struct CableParameters {
  double cable_ohm_20c = 0.5;
  double alpha_per_k = 0.0039;
  double thermal_resistance_k_per_w = 6;
  double heat_capacity_j_per_k = 50;
  double ambient_c = 20;
};

// The simulated bench with its noise on, the cable as given.
inline std::string BenchConfig(const CableParameters& p, int seed = 1) {
  char cable[512];
  std::snprintf(cable, sizeof cable,
                "sim.cable_ohm_20c %.10g\nsim.alpha_per_k %.10g\n"
                "sim.thermal_resistance_k_per_w %.10g\nsim.heat_capacity_j_per_k %.10g\n"
                "sim.ambient_c %.10g\n",
                p.cable_ohm_20c, p.alpha_per_k, p.thermal_resistance_k_per_w,
                p.heat_capacity_j_per_k, p.ambient_c);
  // The text ends in a newline, so a test can append further sim. lines directly.
  return "GPIB.CFG 1\n"
         "backend simbench\n"
         "board GPIB0 index 0\n"
         "device power board GPIB0 pad 5 timeout_ms 3000\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 3000\n"
         "sim.seed " +
         std::to_string(seed) + "\n" + cable;
}

inline Plan PlanOfText(const std::string& text) {
  Plan plan;
  std::string message;
  // A fatal assertion needs a void function; this one records the failure and still returns the
  // plan.
  if (!ReadPlan(text, &plan, &message)) ADD_FAILURE() << message;
  return plan;
}

// A directory of its own for the files a test writes, removed after it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array.
    char pattern[] = "/tmp/varn-rehearse-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Put(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes with this statement, so the file is written out before its path
    // is returned.
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    return path_ + "/" + name;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace varn_rehearse::fixtures
