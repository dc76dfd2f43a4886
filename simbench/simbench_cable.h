// The cable's first-order thermal model: heating by I^2 R with the
// resistance rising with temperature, cooling towards the environment.
//   C dT/dt = I^2 R20 (1 + alpha (T - 20)) + P_extra - (T - T_env) / R_th
#pragma once

namespace gpib::simbench {

struct CableModel {
  double cable_ohm_20c;
  double alpha_per_k;
  double ambient_c;
  double thermal_resistance_k_per_w;
  double heat_capacity_j_per_k;
  double max_cable_c;
};

double CableResistanceOhm(const CableModel& m, double cable_c);

// The temperature after dt_s with a constant current and extra heat, by
// the exact solution of the linear equation over the step.
double StepCable(const CableModel& m, double cable_c, double current_a, double extra_w,
                 double dt_s);

}  // namespace gpib::simbench
