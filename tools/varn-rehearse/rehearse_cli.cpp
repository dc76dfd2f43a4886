/*
 * Parses the command line, settles the bench configuration, and then either rehearses a plan or
 * hands a log to RunReplay. RunRehearse checks the configuration before both modes, so bad input
 * is reported before a simulation starts. RehearsePlan goes through reading, rehearsing,
 * predicting and printing in that order, and returns at the first step that fails. Messages about
 * failures go to the error stream and the exit code carries the verdict.
 */
#include "rehearse_cli.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "rehearsal.h"
#include "rehearsal_report.h"
#include "replay.h"

namespace varn_rehearse {
namespace {

constexpr int kFinished = 0;
constexpr int kStopped = 1;
constexpr int kBadInput = 2;
constexpr int kFailed = 3;

constexpr const char* kUsage =
    "usage: varn-rehearse PLAN [--cfg GPIB.CFG] [--log OUT] [--svg OUT]\n"
    "       varn-rehearse --replay LOG [--measurement N] [--cfg GPIB.CFG]\n";

struct Arguments {
  std::string plan;
  std::string replay;
  std::optional<int> measurement;
  std::string cfg;
  std::string log;
  std::string svg;
};

bool Parse(const std::vector<std::string>& args, Arguments* a, std::string* message) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    // Moves the loop's index on to the value, so the next round starts behind it. The value is
    // taken as it stands, even when it begins with a dash.
    auto value = [&](std::string* field) {
      if (!has_value) return *message = arg + " needs a value", false;
      *field = args[++i];
      return true;
    };
    if (arg == "--cfg") {
      if (!value(&a->cfg)) return false;
    } else if (arg == "--log") {
      if (!value(&a->log)) return false;
    } else if (arg == "--svg") {
      if (!value(&a->svg)) return false;
    } else if (arg == "--replay") {
      if (!value(&a->replay)) return false;
    } else if (arg == "--measurement") {
      std::string number;
      if (!value(&number)) return false;
      // Digits only, so signs and spaces are refused, and at most nine of them, so stoi below can
      // neither throw nor overflow: 999999999 fits a 32-bit int.
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
          number.size() > 9)
        return *message = "--measurement needs a number, not \"" + number + "\"", false;
      a->measurement = std::stoi(number);
    } else if (!arg.empty() && arg[0] == '-') {
      return *message = "unknown option " + arg, false;
    } else if (a->plan.empty()) {
      a->plan = arg;
    } else {
      return *message = "one plan only", false;
    }
  }
  // The two sides are equal when both are missing and when both are given, so one test refuses
  // both cases. RunRehearse relies on exactly one being set.
  if (a->plan.empty() == a->replay.empty()) return *message = "give a PLAN or --replay LOG", false;
  if (!a->replay.empty() && (!a->log.empty() || !a->svg.empty()))
    return *message = "--log and --svg go with a PLAN", false;
  if (a->replay.empty() && a->measurement)
    return *message = "--measurement goes with --replay", false;
  return true;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  // An empty file makes this insertion fail, but the failure is marked on the string stream and
  // not on the input, so the file still reads as empty bytes with success.
  all << in.rdbuf();
  *bytes = all.str();
  return !in.bad();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes what is still buffered, so a write that fails only then, as on a full disk,
  // shows in the state tested next. Left to the destructor it would go unnoticed.
  out.close();
  return static_cast<bool>(out);
}

// Gives the exit code for a run that did not end by itself, and -1, which is no exit code here,
// when the caller may go on to the prediction.
int Outcome(const Rehearsal& r, std::ostream& err) {
  if (r.outcome == Rehearsal::Outcome::Refused) {
    err << "varn-rehearse: the controller refuses the plan: " << r.message << "\n";
    return kBadInput;
  }
  if (r.outcome == Rehearsal::Outcome::Failed) {
    err << "varn-rehearse: " << r.message << "\n";
    return kFailed;
  }
  return -1;
}

int RehearsePlan(const Arguments& a, const std::string& cfg_text, const std::string& cfg_name,
                 std::ostream& out, std::ostream& err) {
  std::string text, message;
  RehearsalSetup setup;
  setup.cfg_text = cfg_text;
  if (!ReadFile(a.plan, &text)) {
    err << "varn-rehearse: cannot read " << a.plan << "\n";
    return kBadInput;
  }
  if (!ReadPlan(text, &setup.plan, &message)) {
    err << "varn-rehearse: " << a.plan << ": " << message << "\n";
    return kBadInput;
  }
  const Rehearsal r = Rehearse(setup);
  if (const int code = Outcome(r, err); code >= 0) return code;
  const Prediction p = Predict(r);
  // The controller can end in the ordinary way and still have measured nothing, for instance after
  // a fatal error screen in the start sequence. Its message is added when there was one.
  if (!p.started) {
    err << "varn-rehearse: the controller ended before the measurement began"
        << (r.fatal_error.empty() ? std::string() : ": " + r.fatal_error) << "\n";
    return kFailed;
  }
  PrintPrediction(out, p, r, a.plan, cfg_name);
  // The verdict is the exit code unless an output file cannot be written, which replaces it. The
  // prediction is already printed by then, and a failed log does not keep the SVG from being
  // tried.
  int code = p.finished ? kFinished : kStopped;
  if (!a.log.empty() && !WriteFile(a.log, r.log)) {
    err << "varn-rehearse: cannot write " << a.log << "\n";
    code = kBadInput;
  }
  if (!a.svg.empty() && !WriteFile(a.svg, CurveSvg(p, r, a.plan))) {
    err << "varn-rehearse: cannot write " << a.svg << "\n";
    code = kBadInput;
  }
  return code;
}

}  // namespace

int RunRehearse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Arguments a;
  std::string message;
  if (!Parse(args, &a, &message)) {
    err << "varn-rehearse: " << message << "\n" << kUsage;
    return kBadInput;
  }
  std::string cfg_text = ExampleConfig();
  std::string cfg_name = "the shipped GPIB.CFG.example";
  if (!a.cfg.empty()) {
    cfg_name = a.cfg;
    if (!ReadFile(a.cfg, &cfg_text)) {
      err << "varn-rehearse: cannot read " << a.cfg << "\n";
      return kBadInput;
    }
  }
  // Only the check matters here, as Rehearse reads the text again for itself. Without it a bad
  // configuration would surface as a failed rehearsal, with another exit code and without the
  // file's name.
  gpib::simbench::Options bench;
  if (!BenchOfConfig(cfg_text, &bench, &message)) {
    err << "varn-rehearse: " << cfg_name << ": " << message << "\n";
    return kBadInput;
  }
  // Parse has made sure that one of the two modes is given, so without a plan there is a log to
  // replay.
  if (!a.plan.empty()) return RehearsePlan(a, cfg_text, cfg_name, out, err);
  std::string log_bytes;
  if (!ReadFile(a.replay, &log_bytes)) {
    err << "varn-rehearse: cannot read " << a.replay << "\n";
    return kBadInput;
  }
  return RunReplay(log_bytes, a.replay, a.measurement, cfg_text, out, err);
}

}  // namespace varn_rehearse
