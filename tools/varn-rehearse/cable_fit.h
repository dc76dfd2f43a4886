// The cable's model fitted to a logged measurement by nonlinear least
// squares (GSL's trust-region Levenberg-Marquardt):
//   C dT/dt = I^2 R(T) - (T - Tenv) / Rth,   R(T) = R20 (1 + alpha (T - 20))
// R20 and alpha from the cable resistance of the readings, Rth and C from
// the temperature's response to the current settings, the ambient given.
//
// The temperature in a data row is read within its own read-out: the
// read-out makes the watchdog's check itself when it falls due during its
// long waits, at a fixed point of its sequence (after the supply's current;
// with extra temperatures, before the first of them). So each row's
// temperature belongs to an instant a fixed time after its read-out was
// due, and the fit seeks that delay, which the log does not carry, with
// the rest.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varn_rehearse {

// The current from an instant on (measurement seconds), until the next.
struct CurrentStep {
  double from_s = 0;
  double current_a = 0;
};

struct Reading {
  double time_s = 0;                     // the row's seconds
  double read_from_s = 0;                // the instant its read-out was due
  double cable_c = 0;                    // the row's temperature
  std::optional<double> resistance_ohm;  // where the row has one at a current
};

struct FitInput {
  std::vector<CurrentStep> steps;  // in order; 0 A before the first
  std::vector<Reading> readings;   // in order of time
  double ambient_c = 20;
};

struct Estimate {
  double value = 0;
  double uncertainty = 0;  // standard uncertainty
};

struct CableFit {
  Estimate cable_ohm_20c, alpha_per_k, thermal_resistance_k_per_w, heat_capacity_j_per_k;
  Estimate start_c;                // the cable at the measurement's second 0
  double temperature_after_s = 0;  // from a read-out's due second to its temperature
  double ambient_c = 0;
  double rms_c = 0;    // the temperature residuals
  double worst_c = 0;  // the largest, with its sign
  double worst_at_s = 0;
  int iterations = 0;
};

// False with a message when the solver does not converge.
bool FitCable(const FitInput& input, CableFit* fit, std::string* message);

// The model's temperature at each instant (in order), from start_c at 0 s.
std::vector<double> ModelTemperatures(const FitInput& input, double r20, double alpha, double rth,
                                      double c, double start_c,
                                      const std::vector<double>& instants);

}  // namespace varn_rehearse
