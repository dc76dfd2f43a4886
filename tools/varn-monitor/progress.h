// The run on the bench's clock: the step of the sweep ("2 of 5"), its
// expected end, and the time of day at the measurement's second 0 for the
// plots' time axis. The bench's clock is the one its event lines carry
// (hh:mm), which may differ from the monitor's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_state.h"

namespace varn_monitor {

struct ExpectedEnd {
  int64_t time_s = 0;      // the measurement's seconds
  double timestamp_s = 0;  // Unix time, as far as the monitor can tell
  std::string clock;       // hh:mm on the bench's clock
  int days_later = 0;      // midnights between the last change and the end
};

// While measuring, when the log tells it.
std::optional<ExpectedEnd> ExpectedEndOf(const RunState& state);

// "2 of 5"; "2" when the log does not tell how many; "-" while not
// measuring or before the first setting.
std::string StepText(const RunState& state);
// "16:42", "00:10 (+1 day)", "-" when not known.
std::string ExpectedEndText(const std::optional<ExpectedEnd>& end);

// Seconds after a midnight at the measurement's second 0: each event line
// (T;hh:mm) places it within a minute; the lines of the measurement
// together place it closer. None without a start clock.
std::optional<double> ClockAtZero(const varnlog::Measurement& m);

}  // namespace varn_monitor
