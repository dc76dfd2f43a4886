// A rehearsal: the whole controller, in virtual time, on the simulated
// bench that a GPIB.CFG describes, with a virtual operator at the keyboard
// who answers the start sequence from a plan, confirms the end messages
// and quits. What it gives back: the controller's event log, the cable's
// temperature on the bench every second of the measurement, and the
// instants the supply's current changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"
#include "simbench/simbench.h"

namespace varn_rehearse {

struct RehearsalSetup {
  Plan plan;
  std::string cfg_text;  // a GPIB.CFG for the simulated bench
  // The operator confirms the environment temperature, and so starts the
  // measurement, this long after the question came: it moves the
  // measurement against the watchdog's checks.
  int64_t start_delay_ms = 0;
};

// The cable on the bench at one instant of the measurement.
struct Sample {
  double time_s = 0;  // since the measurement started
  double current_a = 0;
  double cable_c = 0;
};

// The supply took a new current (a setting, the 0 A at the end, a clear).
struct CurrentChange {
  int32_t measurement_s = 0;  // the controller's seconds counter then
  double current_a = 0;       // the new setting
  double cable_c = 0;         // the cable's temperature when it came
};

struct Rehearsal {
  enum class Outcome {
    Ended,    // the controller ended (exit_code; a watchdog stop ends with 1)
    Refused,  // the controller refused the plan (message: its own text)
    Failed,   // the rehearsal could not go on (message)
  } outcome = Outcome::Failed;
  int exit_code = -1;
  std::string message;
  std::string log;          // the event log the controller wrote, as bytes
  std::string fatal_error;  // the message of a fatal error screen, if one came
  std::vector<Sample> samples;
  std::vector<CurrentChange> changes;
  gpib::simbench::Options bench;
  double maximum_c = 0;
};

// The bench of a GPIB.CFG: false with a message when the text is no valid
// GPIB.CFG or names another backend (a rehearsal never reaches a real bus).
bool BenchOfConfig(const std::string& cfg_text, gpib::simbench::Options* bench,
                   std::string* message);

// The shipped example GPIB.CFG: the simulated bench with its defaults.
const std::string& ExampleConfig();

Rehearsal Rehearse(const RehearsalSetup& setup);

}  // namespace varn_rehearse
