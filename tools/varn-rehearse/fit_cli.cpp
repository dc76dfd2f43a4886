/*
 * Turns one logged measurement into a printed estimate of the cable's parameters. RunFit parses
 * the arguments, reads the log, picks the measurement, has FitInputOf convert it, passes the
 * result to FitCable and prints the fit. Each stage needs the one before to have succeeded; a
 * failure writes to err and returns its exit code at once, so out receives text only from a
 * completed fit.
 */
#include "fit_cli.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include "cable_fit.h"
#include "fit_log.h"
#include "varnlog/measurements.h"

namespace varn_rehearse {
namespace {

constexpr const char* kUsage = "usage: varn-fit LOG [--measurement N] [--cfg]\n";

// The digits are significant ones, not decimals: at the default 6, 1234567 prints as 1.23457e+06.
std::string Number(double value, int digits = 6) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

void PrintEstimate(std::ostream& out, const char* prefix, const char* name, const Estimate& e,
                   const char* unit, const char* key) {
  char line[160];
  // The percentage is taken against the magnitude, so a negative value still shows a positive one;
  // 0.004 with an uncertainty of 0.0001 gives 2.50 %. A value of 0 prints 0 instead of dividing by
  // it.
  std::snprintf(line, sizeof line, "%s%-8s %12.6g +- %-10.2g %-5s (%s, %.2f %%)\n", prefix, name,
                e.value, e.uncertainty, unit, key,
                e.value != 0 ? 100 * e.uncertainty / std::abs(e.value) : 0.0);
  out << line;
}

void PrintFit(std::ostream& out, const CableFit& f, const varnlog::Measurement& m,
              const std::string& log_name, size_t rows, bool as_cfg) {
  // With --cfg the report's lines turn into # comments, leaving the sim.* lines as the only
  // settings in the output.
  const char* p = as_cfg ? "# " : "";
  out << p << "Fit of measurement " << m.number << " of " << log_name << " ("
      << varnlog::StartText(m) << ", " << rows << " readings)\n";
  PrintEstimate(out, p, "R20", f.cable_ohm_20c, "ohm", "sim.cable_ohm_20c");
  PrintEstimate(out, p, "alpha", f.alpha_per_k, "1/K", "sim.alpha_per_k");
  PrintEstimate(out, p, "Rth", f.thermal_resistance_k_per_w, "K/W",
                "sim.thermal_resistance_k_per_w");
  PrintEstimate(out, p, "C", f.heat_capacity_j_per_k, "J/K", "sim.heat_capacity_j_per_k");
  out << p << "ambient  " << Number(f.ambient_c) << " °C (the logged environment temperature,"
      << " sim.ambient_c)\n";
  out << p << "Residuals of the cable temperature: RMS " << Number(f.rms_c, 3) << " °C, worst "
      << Number(f.worst_c, 3) << " °C at second " << Number(f.worst_at_s) << "\n";
  if (!as_cfg) return;
  // Eight digits here against six in the report, so that less is lost to rounding when the values
  // are used again.
  out << "sim.cable_ohm_20c " << Number(f.cable_ohm_20c.value, 8) << "\n"
      << "sim.alpha_per_k " << Number(f.alpha_per_k.value, 8) << "\n"
      << "sim.thermal_resistance_k_per_w " << Number(f.thermal_resistance_k_per_w.value, 8) << "\n"
      << "sim.heat_capacity_j_per_k " << Number(f.heat_capacity_j_per_k.value, 8) << "\n"
      << "sim.ambient_c " << Number(f.ambient_c, 8) << "\n";
}

struct FitArguments {
  std::string log_name;
  std::optional<int> number;
  bool as_cfg = false;
};

// False, with the complaint said, on a call that names no log or is wrong.
bool ParseFitArguments(const std::vector<std::string>& args, FitArguments& call,
                       std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cfg") {
      call.as_cfg = true;
    } else if (args[i] == "--measurement" && i + 1 < args.size()) {
      // Stepping i past the number keeps it from being taken for the log's name. A trailing
      // --measurement without a number fails the size test above and ends as an unexpected
      // argument.
      const std::string& n = args[++i];
      // Nine digits at most, and nothing but digits, keep std::stoi from throwing: 999999999 still
      // fits a 32-bit int.
      if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) {
        err << "varn-fit: --measurement needs a number, not \"" << n << "\"\n" << kUsage;
        return false;
      }
      call.number = std::stoi(n);
    } else if (!args[i].empty() && args[i][0] != '-' && call.log_name.empty()) {
      call.log_name = args[i];
    } else {
      err << "varn-fit: unexpected argument " << args[i] << "\n" << kUsage;
      return false;
    }
  }
  if (call.log_name.empty()) err << kUsage;
  return !call.log_name.empty();
}

}  // namespace

int RunFit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FitArguments call;
  if (!ParseFitArguments(args, call, err)) return 2;
  std::ifstream in(call.log_name, std::ios::binary);
  if (!in) {
    err << "varn-fit: cannot read " << call.log_name << "\n";
    return 2;
  }
  varnlog::KeepRows keep;
  if (call.number) keep = {varnlog::KeepRows::Which::One, *call.number};
  const varnlog::Log log = varnlog::ReadLog(in, keep);
  const varnlog::Measurement* m = varnlog::FindMeasurement(log, call.number);
  // A measurement numbered 0 counts as none, even when the lookup returns one.
  if (m == nullptr || m->number == 0) {
    err << "varn-fit: " << call.log_name << " has no measurement"
        << (call.number ? " " + std::to_string(*call.number) : std::string()) << "\n";
    return 2;
  }
  FitInput input;
  std::string message;
  if (!FitInputOf(*m, &input, &message)) {
    err << "varn-fit: " << message << "\n";
    return 2;
  }
  CableFit fit;
  if (!FitCable(input, &fit, &message)) {
    err << "varn-fit: " << message << "\n";
    return 3;
  }
  // The count is of readings, not data rows: rows without a cable temperature were left out of the
  // input.
  PrintFit(out, fit, *m, call.log_name, input.readings.size(), call.as_cfg);
  return 0;
}

}  // namespace varn_rehearse
