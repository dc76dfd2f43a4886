#include "platform/machine.h"

#include <algorithm>

namespace platform {
namespace {

// How often WaitUntil looks at its condition, which another thread may set.
constexpr int64_t kConditionPollUs = 1000;
constexpr int64_t kNoTick = -1;

}  // namespace

Machine::Machine() : tick_handler_(&OwnTick) { on_time_tick_ = kNoTick; }

// ---------------- ticks and events ----------------

int64_t Machine::NextTickWakeUs() const {
  return on_time_tick_ == kNoTick ? kNever : TickInstantUs(std::max(on_time_tick_, next_tick_));
}

void Machine::SetTickHandler(TickHandler handler) {
  tick_handler_ = handler != nullptr ? handler : &OwnTick;
  // A new handler gets every tick on time until it says otherwise.
  on_time_tick_ = tick_handler_ == &OwnTick ? kNoTick : next_tick_;
}

void Machine::NextTickOnTimeIn(int32_t ticks) {
  // The tick now running is next_tick_ - 1.
  on_time_tick_ = next_tick_ - 1 + std::max<int32_t>(ticks, 1);
}

void Machine::DeliverTick() {
  // Each tick is taken before its handler runs, so ticks that fall due
  // while the handler waits are delivered by that inner wait.
  ++next_tick_;
  on_time_tick_ = tick_handler_ == &OwnTick ? kNoTick : next_tick_;
  tick_handler_();
}

void Machine::DeliverTicksUpTo(int64_t until_us, bool inclusive) {
  const auto due_by = [until_us, inclusive](int64_t tick) {
    const int64_t due = TickInstantUs(tick);
    return inclusive ? due <= until_us : due < until_us;
  };
  if (tick_handler_ == &OwnTick) {
    // The platform's own handler does nothing: the ticks are counted, not
    // run one by one. Every tick before the one the clock reached is due.
    int64_t tick =
        std::max(next_tick_, until_us / 10000000 * 182 + until_us % 10000000 * 182 / 10000000 - 1);
    if (!due_by(tick)) return;
    while (due_by(tick + 1)) ++tick;
    next_tick_ = tick + 1;
    on_time_tick_ = kNoTick;
    return;
  }
  while (due_by(next_tick_)) DeliverTick();
}

void Machine::Raise(OutsideEvent event) {
  if (event == OutsideEvent::Terminate &&
      std::find(outside_.begin(), outside_.end(), event) != outside_.end())
    return;
  outside_.push_back(event);
}

void Machine::LoseTerminal() {
  if (!has_terminal_) return;
  has_terminal_ = false;
  TerminalGone();
  Raise(OutsideEvent::TerminalLost);
}

// Without a handler a stop from outside ends the process as a stop does
// (code 1), by the backend's own Exit: the platform's one exit, for a
// process that runs the machine with no program on it (the platform's tests
// and benchmarks). The controller installs its handler before its first
// wait point, so it ends only through its safe end. A lost terminal needs
// nothing more than the loss itself.
void Machine::DeliverOutsideEvents() {
  if (in_outside_handler_) return;
  while (!outside_.empty()) {
    const OutsideEvent event = outside_.front();
    outside_.pop_front();
    ++events_delivered_;
    if (outside_handler_ == nullptr) {
      if (event == OutsideEvent::Terminate) Exit(1);
      continue;
    }
    in_outside_handler_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{in_outside_handler_};
    outside_handler_(event);
  }
}

void Machine::Settle(bool present) {
  TakeRecorded();
  if (outside_.empty() && TickInstantUs(next_tick_) > ClockUs()) {  // nothing due
    if (present) Present();
    return;
  }
  // The ticks that fell due while the machine slept came before whatever
  // woke it.
  DeliverTicksUpTo(ClockUs(), false);
  DeliverOutsideEvents();
  // A handler's wait may have let time pass: every tick due now, too.
  for (;;) {
    const int64_t now = ClockUs();
    if (TickInstantUs(next_tick_) > now) break;
    DeliverTicksUpTo(now, true);
  }
  if (present) Present();
}

void Machine::SleepUntil(int64_t wake_us) { Sleep(std::min(wake_us, NextTickWakeUs())); }

// ---------------- wait points ----------------

// A wait point that does not wait shows nothing new: the screen reaches
// the operator when the program waits for the answer, not while it still
// drops the keys typed before the question.
bool Machine::KeyPressed() {
  Settle(false);
  if (!KeyWaiting()) Look();
  return KeyWaiting();
}

uint8_t Machine::ReadKey() {
  if (!KeyWaiting() && has_terminal_) KeyWaitBegins();
  Settle(false);  // also with a key waiting: a flood of keys cannot hold the tick up
  while (!KeyWaiting()) {
    Present();
    // Without a terminal the wait lasts, from tick to tick, for good.
    if (!(has_terminal_ && OfferKey(true))) SleepUntil(kNever);
    Settle(false);
  }
  return PopKey();
}

void Machine::IdleWait() {
  const int64_t ticks_before = next_tick_;
  const int64_t events_before = events_delivered_;
  const int64_t due_before = NextTickWakeUs();
  for (;;) {
    Settle();
    if (KeyWaiting()) return;
    if (has_terminal_ && OfferKey(false)) return;
    // A tick that had to run on time ran, or an event came.
    if (events_delivered_ != events_before) return;
    if (due_before != kNever && next_tick_ != ticks_before && ClockUs() >= due_before) return;
    SleepUntil(kNever);
  }
}

void Machine::Delay(int ms) {
  const int64_t end = ClockUs() + std::max(ms, 0) * int64_t{1000};
  for (;;) {
    Settle();
    if (ClockUs() >= end) return;
    SleepUntil(end);
  }
}

bool Machine::WaitUntil(const std::function<bool()>& ready, int timeout_ms) {
  const int64_t end = timeout_ms < 0 ? kNever : ClockUs() + timeout_ms * int64_t{1000};
  for (;;) {
    Settle();
    if (ready()) return true;
    const int64_t now = ClockUs();
    if (now >= end) return false;
    SleepUntil(std::min(end, now + kConditionPollUs));
  }
}

}  // namespace platform
