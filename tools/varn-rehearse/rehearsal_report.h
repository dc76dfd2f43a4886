// What a rehearsal predicts, read from the event log the controller wrote
// and from the bench's cable: each setting with its hold time and the
// cable's temperature at its end, the duration, and the watchdog's stop.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rehearsal.h"

namespace varn_rehearse {

struct SettingPrediction {
  double current_a = 0;
  int32_t from_s = 0;  // the measurement second of its event
  int32_t hold_s = 0;
  double end_c = 0;  // the cable when the next setting (or the end) came
};

struct WatchdogStop {
  int32_t measurement_s = 0;
  std::string text;  // the event line's text
};

struct Prediction {
  bool started = false;  // the measurement's start event came
  std::vector<SettingPrediction> settings;
  int32_t duration_s = 0;  // to the measurement's last event
  bool finished = false;   // "Stoped because: finished measurement"
  std::optional<WatchdogStop> stop;
  std::string ending;  // the text of the measurement's last event, when it did not finish
  double highest_c = 0;
  double highest_at_s = 0;
  std::optional<double> reaches_maximum_at_s;  // the cable on the bench
};

Prediction Predict(const Rehearsal& r);

// The table and the verdict, for the operator.
void PrintPrediction(std::ostream& out, const Prediction& p, const Rehearsal& r,
                     const std::string& plan_name, const std::string& cfg_name);

// The predicted heating curve: the cable's temperature and the current
// against time, with the maximum.
std::string CurveSvg(const Prediction& p, const Rehearsal& r, const std::string& plan_name);

}  // namespace varn_rehearse
