// The sweep of the present measurement, followed through its events: the
// number of the setting in force, how many the sweep has and the second
// at which it is expected to end. Each is known only when the log tells
// it: the count when the logged range allows one count only and the
// changes keep to it; the end when, besides, a hold has been seen since
// the measuring interval or the readings per setting last changed (the
// first hold, after the first change, at the earliest).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "varnlog/log_events.h"
#include "varnlog/log_lines.h"
#include "varnlog/measurements.h"
#include "varnlog/sweep.h"

namespace varn_monitor {

class SweepFollower {
 public:
  // Every event line of the log, in order, with what it means.
  void Add(const varnlog::Event& event, varnlog::EventKind kind);

  // None before the first change of a measurement.
  std::optional<int> step() const;
  std::optional<int> steps() const;
  std::optional<int64_t> end_time_s() const;

 private:
  void Start();
  void Change(const varnlog::Event& event);

  varnlog::Settings setup_;  // the start sequence so far
  bool started_ = false;
  std::optional<varnlog::Sweep> sweep_;
  std::optional<int> count_;
  std::vector<double> settings_;
  bool off_course_ = false;  // a change to another setting than foreseen
  int step_ = 0;
  int64_t last_change_s_ = 0;
  double previous_a_ = 0, before_previous_a_ = 0;
  bool holds_changed_ = false;  // since the last change
  std::optional<double> base_s_;
};

}  // namespace varn_monitor
