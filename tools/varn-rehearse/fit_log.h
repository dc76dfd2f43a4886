// A logged measurement as the cable fit and the replay read it: the
// current settings from the change events, the readings from the data
// rows, the ambient from the logged environment temperature, and the
// plan the start sequence was given.
#pragma once

#include <optional>
#include <string>

#include "cable_fit.h"
#include "plan.h"
#include "varnlog/measurements.h"

namespace varn_rehearse {

// The measuring interval: the median spacing of the data rows.
int IntervalOf(const varnlog::Measurement& m);

// False with a message when the measurement cannot determine the cable's
// parameters (one current setting only, no resistance, no ambient).
bool FitInputOf(const varnlog::Measurement& m, FitInput* input, std::string* message);

// The plan that gives the logged measurement's schedule again.
bool PlanOf(const varnlog::Log& log, const varnlog::Measurement& m, Plan* plan,
            std::string* message);

}  // namespace varn_rehearse
