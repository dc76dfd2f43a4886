/*
 * Gathers logged settings in setup_ until a measurement starts, then works out from them, where
 * possible, the currents to expect. Each later change is checked against that list and times the
 * hold it ends. One departure withdraws count and end until the next start, while the step keeps
 * counting.
 */
#include "sweep_follower.h"

#include <cmath>
#include <string_view>

namespace varn_monitor {

namespace {

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// What changes the holds scheduled from now on (the operator's dialogs,
// open during a measurement too).
bool ChangesTheHolds(std::string_view text) {
  return StartsWith(text, "New MeasureIntervall!") ||
         StartsWith(text, "Amount of values in special output file: ");
}

// A logged setting has two decimals.
constexpr double kSameSetting = 0.006;

}  // namespace

void SweepFollower::Add(const varnlog::Event& event, varnlog::EventKind kind) {
  if (kind == varnlog::EventKind::MeasurementStart) return Start();
  if (kind == varnlog::EventKind::CurrentChange) return Change(event);
  if (ChangesTheHolds(event.text)) holds_changed_ = true;
  // Cleared before the line is read, so a setting on the boundary line itself is kept.
  if (varnlog::IsSequenceBoundary(event.text)) setup_ = {};
  varnlog::ReadSetting(event.text, setup_);
}

void SweepFollower::Start() {
  // Copied first, since the reset below empties setup_ too.
  const varnlog::Settings setup = setup_;
  *this = SweepFollower{};
  started_ = true;
  sweep_ = varnlog::SweepOf(setup);
  if (sweep_) count_ = varnlog::SettingCount(*sweep_);
  if (count_) settings_ = varnlog::SettingsOf(*sweep_, *count_);
}

void SweepFollower::Change(const varnlog::Event& event) {
  if (!started_) return;
  ++step_;
  const std::optional<double> to = varnlog::ChangedCurrent(event.text);
  // The count is tested before the index, which keeps a surplus change from reading past
  // settings_.
  if (count_ && (!to || step_ > *count_ ||
                 std::fabs(*to - settings_[static_cast<size_t>(step_ - 1)]) > kSameSetting))
    off_course_ = true;
  // The hold that ends here was scheduled at the change before, from the
  // setting in force before that one.
  if (holds_changed_)
    base_s_.reset();
  else if (step_ >= 2 && sweep_)
    base_s_ =
        varnlog::BaseFromHold(event.time_s - last_change_s_, before_previous_a_, sweep_->maximum_a);
  holds_changed_ = false;
  // Shifted only after use: with changes to 0.5, 1.0 and 1.5, the third passes 0.5 to
  // BaseFromHold.
  before_previous_a_ = previous_a_;
  previous_a_ = to.value_or(0);
  last_change_s_ = event.time_s;
}

std::optional<int> SweepFollower::step() const {
  if (!started_ || step_ == 0) return std::nullopt;
  return step_;
}

std::optional<int> SweepFollower::steps() const {
  if (!started_ || off_course_) return std::nullopt;
  return count_;
}

std::optional<int64_t> SweepFollower::end_time_s() const {
  if (!step() || !steps() || !base_s_) return std::nullopt;
  // A count exists only with a sweep, so steps() also vouches for sweep_.
  return last_change_s_ + varnlog::SecondsToEnd(settings_, step_, sweep_->maximum_a, *base_s_);
}

}  // namespace varn_monitor
