#include "simbench/simbench_cable.h"

#include <algorithm>
#include <cmath>

namespace gpib::simbench {

double CableResistanceOhm(const CableModel& m, double cable_c) {
  return m.cable_ohm_20c * (1.0 + m.alpha_per_k * (cable_c - 20.0));
}

double StepCable(const CableModel& m, double cable_c, double current_a, double extra_w,
                 double dt_s) {
  // dT/dt = a + b T
  double i2r = current_a * current_a * m.cable_ohm_20c;
  double b = (i2r * m.alpha_per_k - 1.0 / m.thermal_resistance_k_per_w) / m.heat_capacity_j_per_k;
  double a =
      (i2r * (1.0 - 20.0 * m.alpha_per_k) + extra_w + m.ambient_c / m.thermal_resistance_k_per_w) /
      m.heat_capacity_j_per_k;
  double t;
  if (std::abs(b) < 1e-15) {
    t = cable_c + a * dt_s;
  } else {
    double settled = -a / b;
    t = settled + (cable_c - settled) * std::exp(b * dt_s);
  }
  if (!std::isfinite(t)) t = t < 0 ? -273.15 : m.max_cable_c;
  return std::clamp(t, -273.15, m.max_cable_c);
}

}  // namespace gpib::simbench
