#include "cable_fit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_fit.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "simbench/simbench_cable.h"

namespace varn_rehearse {
namespace {

// The parameters as the solver moves them: Rth and C by their logarithm,
// so that they stay positive. Two delays from the instant a read-out was
// due: kTemperatureAfter to its temperature reading, kVoltageAfter to its
// cable voltage (the multimeter's settling waits come before it; the
// resistance belongs to the cable's temperature of that instant).
enum Parameter : size_t {
  kR20,
  kAlpha,
  kLogRth,
  kLogC,
  kStart,
  kTemperatureAfter,
  kVoltageAfter,
  kParameters
};

// The delay of the temperature reading is tried from starts a second
// apart, from just before the due second to past the row's: it depends on
// the read-out's sequence (read at its start, or after its voltage drops
// when extra temperatures follow), and a solver started far from it may
// settle elsewhere.
constexpr double kEarliestTemperatureS = -1;
constexpr double kTemperatureBeyondRowS = 3;

struct Problem {
  const FitInput* input = nullptr;
  std::vector<size_t> with_resistance;
  double sigma_c = 0.1;
  double sigma_ohm = 1e-4;
};

// Within a read-out, so within a minute of its due second.
double Delay(const gsl_vector* x, Parameter which) {
  return std::clamp(gsl_vector_get(x, which), -5.0, 60.0);
}

// The instants the model is asked for: each reading's temperature, then
// the cable voltage of each reading with a resistance.
std::vector<double> Instants(const Problem& p, const gsl_vector* x) {
  const FitInput& in = *p.input;
  const double temperature_after = Delay(x, kTemperatureAfter);
  const double voltage_after = Delay(x, kVoltageAfter);
  std::vector<double> instants;
  instants.reserve(in.readings.size() + p.with_resistance.size());
  for (const Reading& r : in.readings) instants.push_back(r.read_from_s + temperature_after);
  for (size_t i : p.with_resistance) instants.push_back(in.readings[i].read_from_s + voltage_after);
  return instants;
}

// Residuals: the temperatures at their readings, then the resistances at
// their cable voltages, each in units of its spread.
int Residuals(const gsl_vector* x, void* data, gsl_vector* f) {
  const Problem& p = *static_cast<const Problem*>(data);
  const FitInput& in = *p.input;
  const double r20 = gsl_vector_get(x, kR20), alpha = gsl_vector_get(x, kAlpha);
  const double rth = std::exp(gsl_vector_get(x, kLogRth)), c = std::exp(gsl_vector_get(x, kLogC));
  const double start = gsl_vector_get(x, kStart);
  const std::vector<double> t = ModelTemperatures(in, r20, alpha, rth, c, start, Instants(p, x));
  const size_t n = in.readings.size();
  for (size_t i = 0; i < n; ++i) gsl_vector_set(f, i, (t[i] - in.readings[i].cable_c) / p.sigma_c);
  for (size_t k = 0; k < p.with_resistance.size(); ++k) {
    const Reading& r = in.readings[p.with_resistance[k]];
    const double model = r20 * (1 + alpha * (t[n + k] - 20));
    gsl_vector_set(f, n + k, (model - *r.resistance_ohm) / p.sigma_ohm);
  }
  return GSL_SUCCESS;
}

struct Solution {
  std::vector<double> x;
  std::vector<double> sigma;
  double cost = 0;
  int iterations = 0;
  bool converged = false;
};

struct WorkspaceFree {
  void operator()(gsl_multifit_nlinear_workspace* w) const { gsl_multifit_nlinear_free(w); }
};

Solution Solve(Problem& problem, const std::vector<double>& start) {
  const size_t n = problem.input->readings.size() + problem.with_resistance.size();
  gsl_multifit_nlinear_fdf fdf{};
  fdf.f = &Residuals;
  fdf.n = n;
  fdf.p = kParameters;
  fdf.params = &problem;
  gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
  std::unique_ptr<gsl_multifit_nlinear_workspace, WorkspaceFree> w(
      gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, kParameters));
  gsl_vector_const_view x0 = gsl_vector_const_view_array(start.data(), kParameters);
  Solution s;
  if (!w || gsl_multifit_nlinear_init(&x0.vector, &fdf, w.get()) != GSL_SUCCESS) return s;
  int info = 0;
  const int status =
      gsl_multifit_nlinear_driver(200, 1e-10, 1e-10, 1e-10, nullptr, nullptr, &info, w.get());
  s.converged = status == GSL_SUCCESS;
  s.iterations = static_cast<int>(gsl_multifit_nlinear_niter(w.get()));
  const gsl_vector* x = gsl_multifit_nlinear_position(w.get());
  const gsl_vector* f = gsl_multifit_nlinear_residual(w.get());
  gsl_blas_ddot(f, f, &s.cost);
  for (size_t i = 0; i < kParameters; ++i) s.x.push_back(gsl_vector_get(x, i));
  // Standard uncertainties from the covariance, scaled by the residuals'
  // own spread.
  gsl_matrix* covar = gsl_matrix_alloc(kParameters, kParameters);
  gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(w.get()), 0.0, covar);
  const double dof = n > kParameters ? static_cast<double>(n - kParameters) : 1.0;
  const double scale = std::sqrt(std::max(s.cost / dof, 1e-300));
  for (size_t i = 0; i < kParameters; ++i)
    s.sigma.push_back(scale * std::sqrt(std::max(gsl_matrix_get(covar, i, i), 0.0)));
  gsl_matrix_free(covar);
  return s;
}

// From a read-out's due second to its row's second, on average.
double RowAfter(const FitInput& in) {
  double sum = 0;
  for (const Reading& reading : in.readings) sum += reading.time_s - reading.read_from_s;
  return in.readings.empty() ? 0 : sum / static_cast<double>(in.readings.size());
}

// R20 and alpha from a straight line through resistance against the rows'
// temperatures; Rth from the hottest setting's last reading; C from a time
// constant of a quarter of the longest setting.
std::vector<double> FirstGuess(const FitInput& in, const std::vector<size_t>& with_resistance) {
  std::vector<double> t, r;
  for (size_t i : with_resistance) {
    t.push_back(in.readings[i].cable_c);
    r.push_back(*in.readings[i].resistance_ohm);
  }
  double c0 = r.empty() ? 1 : r[0], c1 = 0, cov00, cov01, cov11, sumsq;
  if (r.size() >= 2)
    gsl_fit_linear(t.data(), 1, r.data(), 1, r.size(), &c0, &c1, &cov00, &cov01, &cov11, &sumsq);
  const double r20 = c0 + 20 * c1;
  const double alpha = r20 != 0 ? c1 / r20 : 0;
  double rth = 1, longest_s = 600, hottest_a = 0;
  for (size_t k = 0; k < in.steps.size(); ++k) {
    const double end = k + 1 < in.steps.size()
                           ? in.steps[k + 1].from_s
                           : (in.readings.empty() ? 0 : in.readings.back().time_s);
    longest_s = std::max(longest_s, end - in.steps[k].from_s);
    if (in.steps[k].current_a <= hottest_a) continue;
    hottest_a = in.steps[k].current_a;
    for (const Reading& reading : in.readings) {
      if (reading.time_s < in.steps[k].from_s || reading.time_s >= end) continue;
      const double power = hottest_a * hottest_a * r20 * (1 + alpha * (reading.cable_c - 20));
      if (power > 0 && reading.cable_c > in.ambient_c)
        rth = (reading.cable_c - in.ambient_c) / power;
    }
  }
  const double start = in.readings.empty() ? in.ambient_c : in.readings.front().cable_c;
  return {r20, alpha, std::log(rth), std::log(longest_s / 4 / rth), start, 0, RowAfter(in) / 2};
}

double Rms(const gsl_vector* f, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += gsl_vector_get(f, i) * gsl_vector_get(f, i);
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

// The spread of each kind of residual at a solution, for the weights.
void Weigh(Problem& problem, const std::vector<double>& x) {
  const size_t n = problem.input->readings.size(), m = problem.with_resistance.size();
  gsl_vector* f = gsl_vector_alloc(n + m);
  gsl_vector_const_view xv = gsl_vector_const_view_array(x.data(), kParameters);
  Residuals(&xv.vector, &problem, f);
  const double sigma_c = problem.sigma_c * Rms(f, 0, n);
  const double sigma_ohm = problem.sigma_ohm * Rms(f, n, m);
  problem.sigma_c = std::max(sigma_c, 1e-6);
  problem.sigma_ohm = std::max(sigma_ohm, 1e-12);
  gsl_vector_free(f);
}

void Describe(const Problem& problem, const Solution& s, CableFit* fit) {
  auto estimate = [&](size_t i) { return Estimate{s.x[i], s.sigma[i]}; };
  auto positive = [&](size_t i) {
    const double v = std::exp(s.x[i]);
    return Estimate{v, v * s.sigma[i]};
  };
  fit->cable_ohm_20c = estimate(kR20);
  fit->alpha_per_k = estimate(kAlpha);
  fit->thermal_resistance_k_per_w = positive(kLogRth);
  fit->heat_capacity_j_per_k = positive(kLogC);
  fit->start_c = estimate(kStart);
  fit->iterations = s.iterations;
  const FitInput& in = *problem.input;
  fit->ambient_c = in.ambient_c;
  gsl_vector_const_view x = gsl_vector_const_view_array(s.x.data(), kParameters);
  fit->temperature_after_s = Delay(&x.vector, kTemperatureAfter);
  const std::vector<double> t =
      ModelTemperatures(in, s.x[kR20], s.x[kAlpha], std::exp(s.x[kLogRth]), std::exp(s.x[kLogC]),
                        s.x[kStart], Instants(problem, &x.vector));
  const size_t n = in.readings.size();
  double sum = 0;
  fit->worst_c = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = in.readings[i].cable_c - t[i];
    sum += d * d;
    if (std::abs(d) > std::abs(fit->worst_c)) {
      fit->worst_c = d;
      fit->worst_at_s = in.readings[i].time_s;
    }
  }
  fit->rms_c = n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace

std::vector<double> ModelTemperatures(const FitInput& input, double r20, double alpha, double rth,
                                      double c, double start_c,
                                      const std::vector<double>& instants) {
  const gpib::simbench::CableModel model{r20, alpha, input.ambient_c, rth, c, 1e9};
  std::vector<size_t> order(instants.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return instants[a] < instants[b]; });
  std::vector<double> out(instants.size(), start_c);
  double now_s = 0, cable_c = start_c;
  size_t step = 0;
  auto current = [&](size_t k) { return k < input.steps.size() ? input.steps[k].current_a : 0.0; };
  size_t k_now = 0;  // the step in force at now_s (none before the first)
  bool started = false;
  for (size_t i : order) {
    const double until = instants[i];
    if (until <= 0) continue;  // before the measurement: the start temperature
    while (step < input.steps.size() && input.steps[step].from_s <= until) {
      const double from = std::max(input.steps[step].from_s, 0.0);
      if (from > now_s) {
        cable_c = gpib::simbench::StepCable(model, cable_c, started ? current(k_now) : 0.0, 0,
                                            from - now_s);
        now_s = from;
      }
      k_now = step++;
      started = true;
    }
    if (until > now_s) {
      cable_c = gpib::simbench::StepCable(model, cable_c, started ? current(k_now) : 0.0, 0,
                                          until - now_s);
      now_s = until;
    }
    out[i] = cable_c;
  }
  return out;
}

bool FitCable(const FitInput& input, CableFit* fit, std::string* message) {
  gsl_set_error_handler_off();
  Problem problem;
  problem.input = &input;
  for (size_t i = 0; i < input.readings.size(); ++i)
    if (input.readings[i].resistance_ohm) problem.with_resistance.push_back(i);
  const std::vector<double> guess = FirstGuess(input, problem.with_resistance);
  problem.sigma_ohm = std::max(std::abs(guess[kR20]) * 1e-4, 1e-12);
  // Each kind of residual weighed by its spread at a first solution, so
  // that the temperatures count as much as the resistances.
  const Solution first = Solve(problem, guess);
  if (first.x.empty()) return *message = "the solver could not start", false;
  Weigh(problem, first.x);
  // The delay of the temperature reading: each start tried, from the first
  // solution.
  Solution best;
  const int starts =
      static_cast<int>(std::ceil(RowAfter(input) + kTemperatureBeyondRowS - kEarliestTemperatureS));
  for (int k = 0; k <= starts; ++k) {
    std::vector<double> start = first.x;
    start[kTemperatureAfter] = kEarliestTemperatureS + k;
    Solution s = Solve(problem, start);
    if (!s.x.empty() && (best.x.empty() || s.cost < best.cost)) best = std::move(s);
  }
  if (best.x.empty()) return *message = "the solver could not start", false;
  // Again from the best, each kind of residual weighed by its spread.
  Weigh(problem, best.x);
  Solution final_fit = Solve(problem, best.x);
  if (!final_fit.converged || final_fit.x.empty())
    return *message = "the fit does not converge", false;
  Describe(problem, final_fit, fit);
  return true;
}

}  // namespace varn_rehearse
