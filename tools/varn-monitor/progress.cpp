/*
 * Works out when the sweep should end on the bench's clock and words the step and the end as text,
 * and finds the time of day at a measurement's second 0. Log clocks only show whole minutes, so a
 * single line is taken at the middle of its minute, while ClockAtZero narrows the span with every
 * readable line. What is not known travels as an empty optional, which the text functions turn
 * into "-".
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "varnlog/svg_plot.h"

namespace varn_monitor {

namespace {

constexpr double kDay = 86400;

// Takes exactly five characters, hh:mm: "16:42" gives 1002, while "9:05" and "24:00" give none.
std::optional<int> MinuteOfDay(const std::string& clock) {
  if (clock.size() != 5 || clock[2] != ':') return std::nullopt;
  for (const size_t i : {0u, 1u, 3u, 4u})
    if (clock[i] < '0' || clock[i] > '9') return std::nullopt;
  const int hours = (clock[0] - '0') * 10 + (clock[1] - '0');
  const int minutes = (clock[3] - '0') * 10 + (clock[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

}  // namespace

std::optional<ExpectedEnd> ExpectedEndOf(const RunState& state) {
  const std::optional<int64_t> end_s = state.expected_end_s();
  const std::optional<CurrentChange>& change = state.last_change();
  if (!end_s || !change) return std::nullopt;
  const std::optional<int> minute = MinuteOfDay(change->clock);
  if (!minute) return std::nullopt;
  const double after = static_cast<double>(*end_s - change->time_s);
  // The change came within its logged minute: half of one either way.
  const double clock = *minute * 60 + 30 + after;
  // clock is not wrapped at midnight: a change at 23:50 with 1200 s to go gives 85800 + 30 + 1200
  // = 87030, and floor(87030 / 86400) makes it 1 day later.
  return ExpectedEnd{*end_s, change->wall_s + after, varn_report::ClockLabel(clock),
                     static_cast<int>(std::floor(clock / kDay))};
}

std::string StepText(const RunState& state) {
  const std::optional<int> step = state.sweep_step();
  if (!step) return "-";
  const std::optional<int> steps = state.sweep_steps();
  return std::to_string(*step) + (steps ? " of " + std::to_string(*steps) : "");
}

std::string ExpectedEndText(const std::optional<ExpectedEnd>& end) {
  if (!end) return "-";
  if (end->days_later == 0) return end->clock;
  return end->clock + " (+" + std::to_string(end->days_later) +
         (end->days_later == 1 ? " day)" : " days)");
}

std::optional<double> ClockAtZero(const varnlog::Measurement& m) {
  const std::optional<int> start = MinuteOfDay(m.clock);
  if (!start) return std::nullopt;
  // Each line: second 0 was at [hh:mm - T, hh:mm - T + 60) seconds.
  double low = *start * 60.0, high = low + 60;
  for (const varnlog::Event& e : m.events) {
    const std::optional<int> minute = MinuteOfDay(e.clock);
    if (!minute) continue;
    double at = *minute * 60.0 - static_cast<double>(e.time_s);
    // With a start at 23:50 (85800), a line at 00:10 and second 1200 gives 600 - 1200 = -600; that
    // is one day off, so it becomes 85800 again.
    at -= std::round((at - *start * 60.0) / kDay) * kDay;  // the days between
    low = std::max(low, at);
    high = std::min(high, at + 60);
  }
  // Lines that disagree (the clock set during the run): the start's minute.
  if (low >= high) return *start * 60.0 + 30;
  return (low + high) / 2;
}

}  // namespace varn_monitor
