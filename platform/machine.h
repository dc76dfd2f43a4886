// What every machine the program runs on does the same way: the cell
// screen (Display), the wait points that deliver timer ticks, events from
// outside and keys (Keyboard, Clock), and the handlers of the tick and of
// the events (Clock, Process). A backend (platform/linux, platform/sim)
// adds the rest of each concern and says how time passes and how bytes
// come and go: its clock, a sleep that ends early when something arrives,
// its keyboard, and showing the screen.
//
// The duty of every wait point (Delay, IdleWait, WaitUntil, ReadKey and
// KeyPressed, also when a key is already waiting): first the ticks that
// fell due before it was reached, then the events from outside, then the
// ticks due now, then, where it waits, the screen to the operator. A tick handler may say
// which of the coming ticks must run on time (NextTickOnTimeIn); the
// machine sleeps through the others and delivers them, each one, in order,
// when it next wakes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>

#include "platform/cell_screen.h"
#include "platform/platform.h"

namespace platform {

class Machine : public Backend {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  Machine();

  // ---- for tests and measurements ----
  const CellScreen& screen() const { return screen_; }
  int64_t TicksDelivered() const { return next_tick_; }
  // When the machine would wake next for a tick (kNever: for none).
  int64_t NextTickWakeUs() const;

  // ---- Display: the cell screen ----
  void ClearScreen() override { screen_.Clear(); }
  void GotoXY(int column, int row) override { screen_.GotoXY(column, row); }
  void SetTextColor(int colour) override { screen_.SetTextColor(colour); }
  void SetBackground(int colour) override { screen_.SetBackground(colour); }
  void Write(std::string_view cp437) override { screen_.Write(cp437); }
  void WriteLn(std::string_view cp437) override { screen_.WriteLn(cp437); }
  int WhereX() override { return screen_.CursorX(); }
  int WhereY() override { return screen_.CursorY(); }
  bool HasTerminal() override { return has_terminal_; }

  // ---- Keyboard ----
  bool KeyPressed() override;
  uint8_t ReadKey() override;

  // ---- Clock: the wait points and the tick ----
  void Delay(int ms) override;
  void IdleWait() override;
  bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) override;
  TickHandler GetTickHandler() override { return tick_handler_; }
  void SetTickHandler(TickHandler handler) override;
  void NextTickOnTimeIn(int32_t ticks) override;

  // ---- Process: events from outside ----
  void SetOutsideEventHandler(OutsideEventHandler handler) override { outside_handler_ = handler; }

 protected:
  // ---- what a backend provides ----
  // The clock of the tick schedule, of delays and of MonotonicMs.
  virtual int64_t ClockUs() const = 0;
  // Sleeps until wake_us at the latest (kNever: no limit); may return
  // early, at the latest when a key or an event from outside has come in.
  // Takes in what came (keys into its buffer, events through Raise).
  virtual void Sleep(int64_t wake_us) = 0;
  // Takes in what has come meanwhile, without sleeping.
  virtual void Look() {}
  // Takes in what is known without asking the system (signals recorded by
  // their handlers); at every wait point.
  virtual void TakeRecorded() {}
  // The keyboard: codes taken in and not yet read.
  virtual bool KeyInBuffer() const = 0;
  virtual uint8_t PopKey() = 0;
  // Shows the cell screen to the operator.
  virtual void Present() {}
  // A key the backend offers when the program waits for one with none in
  // the buffer (the simulation's scripted presses); blocking: ReadKey.
  virtual bool OfferKey(bool /*blocking*/) { return false; }
  // ReadKey is about to block with the screen as it stands.
  virtual void KeyWaitBegins() {}
  // The terminal is gone; what the backend must let go of.
  virtual void TerminalGone() {}

  // ---- for the backends ----
  // An event from outside, delivered at the next wait point; a second stop
  // request while one waits merges with it.
  void Raise(OutsideEvent event);
  // No screen and no keyboard from now on; the program hears of it.
  void LoseTerminal();
  CellScreen& cells() { return screen_; }

 private:
  bool KeyWaiting() const { return has_terminal_ && KeyInBuffer(); }
  void Settle(bool present = true);
  void DeliverTick();
  void DeliverTicksUpTo(int64_t until_us, bool inclusive);
  void DeliverOutsideEvents();
  void SleepUntil(int64_t wake_us);

  CellScreen screen_;
  bool has_terminal_ = true;
  int64_t next_tick_ = 0;     // index of the next tick to deliver
  int64_t on_time_tick_ = 0;  // the next tick that must run at its instant; -1: none
  TickHandler tick_handler_;
  OutsideEventHandler outside_handler_ = nullptr;
  std::deque<OutsideEvent> outside_;
  bool in_outside_handler_ = false;
  int64_t events_delivered_ = 0;
};

}  // namespace platform
