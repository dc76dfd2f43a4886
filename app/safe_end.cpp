#include "app/safe_end.h"

#include <algorithm>
#include <cstdint>

#include "console/dialog_kit.h"
#include "console/error_screen.h"
#include "console/lights.h"
#include "core/program_end.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "instruments/instruments.h"
#include "measurement/tick_service.h"
#include "measurement/watchdog.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/process.h"

namespace {

// How often the end tries a clear that failed on a free bus before the
// process ends anyway; the attempts are spaced by the clear's own bound.
constexpr int kClearAttemptsAtExit = 5;
// How long the end waits for a bus call that keeps the bus (a driver that
// hangs) before it gives up on the clear: nothing guards the bench after.
constexpr int64_t kWaitForTheBusAtExitMs = 300000;

struct SafeEndState {
  // A clear that did not go out: the next one that does is logged.
  bool clear_failed_before = false;
  // The process is on its way out: a signal or a lost terminal that reaches
  // a wait point of the end (a clear waiting for the bus) starts no second end.
  bool ending = false;
  // A clear is waiting for the bus; an outside stop meanwhile ends the
  // program once it is back (exit code; -1: none).
  bool attempt_in_progress = false;
  int end_after_attempt = -1;
  // When the last attempt began: attempts are spaced by the clear's bound,
  // so one that waited that long for a busy bus is followed at once.
  int64_t last_attempt_ms = 0;
};
SafeEndState End;

void EndNow(int code);

int RetryInMs() {
  const int64_t due = End.last_attempt_ms + EmergencyClearBoundMs();
  return static_cast<int>(std::max<int64_t>(0, due - platform::MonotonicMs()));
}

// One attempt: nothing outlives the process, no tick hook and no heating
// current without a watchdog to guard it. True when the bench is safe.
// A clear that went out only after one that did not is logged when it did.
bool MakeBenchSafeOnce() {
  RemoveTickHook();
  if (!SupplyMayCarryCurrent()) return true;
  End.last_attempt_ms = platform::MonotonicMs();
  End.attempt_in_progress = true;
  ClearPowerSupply();
  End.attempt_in_progress = false;
  if (PowerSupplyCleared() && End.clear_failed_before) fWriteEvent("Power supply cleared");
  if (!PowerSupplyCleared() && !End.clear_failed_before)
    fWriteEvent("Power supply could not be cleared yet - trying again");
  End.clear_failed_before = !PowerSupplyCleared();
  if (End.end_after_attempt >= 0 && !End.ending) EndNow(End.end_after_attempt);
  return PowerSupplyCleared();
}

// While the fatal screen stands, its last line follows every attempt.
bool TellOnTheFatalScreen(bool safe) {
  TellClearState(safe ? ClearState::Cleared : ClearState::TryingAgain);
  return safe;
}

// A clear kept from going out by a bus call that outlasts its wait is tried
// again, spaced by that wait, rather than leave the current on.
bool MakeBenchSafeBeforeExit() {
  const int64_t started_ms = platform::MonotonicMs();
  int failed_on_a_free_bus = 0;
  while (!TellOnTheFatalScreen(MakeBenchSafeOnce())) {
    if (!BusKeptByACall()) {
      if (++failed_on_a_free_bus >= kClearAttemptsAtExit) return false;
    } else if (platform::MonotonicMs() - started_ms >= kWaitForTheBusAtExitMs) {
      return false;
    }
    platform::Delay(RetryInMs());
  }
  return true;
}

void EndNow(int code) {
  End.ending = true;
  // A log that cannot be written must not hold the end at an error screen.
  ReportErrorsWithoutWaiting();
  if (!MakeBenchSafeBeforeExit()) {
    TellClearState(ClearState::GaveUp);
    fWriteEvent("Power supply could not be cleared at exit!");
  }
  platform::Exit(code);
}

// A crash must not leave the heating current on without a watchdog: the
// supply gets its device clear where that can still be done.
void ClearSupplyOnCrash() {
  // The crash ends the program: a stop or a lost terminal that reaches a
  // wait point of its clear starts no second end.
  End.ending = true;
  platform::SetTickHandler(nullptr);
  MakeBenchSafeOnce();
}

}  // namespace

void BoundTheCrashClear() {
  platform::SetCrashHandler(&ClearSupplyOnCrash, EmergencyClearBoundMs());
}

void InstallSafeEnd() {
  End = SafeEndState{};
  InstallProgramEnd(ProgramEndHooks{&MakeBenchSafeOnce, &RetryInMs, &BusKeptByACall, &EndNow});
  BoundTheCrashClear();
}

bool EndUnderWay() {
  if (End.attempt_in_progress && !End.ending) End.end_after_attempt = 1;
  return End.ending || End.attempt_in_progress;
}

void QuitProgram(bool cold) {
  End.ending = true;
  SetLights(InsertLight + NumLockLight, true);
  SetLights(ScrollLockLight + CapsLockLight, false);
  if (!cold) StopWatchdog();
  if (!cold) ReleaseInstruments();
  // Nobody may leave believing the current is off when it is not.
  if (!cold && !PowerSupplyCleared()) {
    fWriteEvent("Power supply could not be cleared at exit!");
    ShowMessage("Power supply could not be cleared!");
  }
  fWriteEvent("Programm verlassen");
  MarkCleanExit();
  platform::ClearScreen();
  platform::WriteLn("Programm erfolgreich beendet. Danke.");
  platform::WriteLn("");
  platform::WriteLn("Erneutes Starten mit \"VARN<Enter>\"");
  platform::WriteLn("");
  platform::Exit(0);
}

// The event says what was done: a bus call that hangs longer than the clear
// may wait keeps it from going out, and without instruments there was
// nothing to clear.
void StopFromOutside(const ShortText& reason) {
  End.ending = true;
  // A log that cannot be written must not hold the stop at an error screen.
  ReportErrorsWithoutWaiting();
  // The watchdog is done: while the clear waits for a hung bus it could
  // only declare that hang again.
  RemoveTickHook();
  const bool had_supply = SupplyMayCarryCurrent();
  const bool safe = MakeBenchSafeBeforeExit();
  if (!had_supply)
    fWriteEvent(reason + "no instruments in use");
  else
    fWriteEvent(reason + (safe ? "power supply cleared" : "power supply could not be cleared!"));
  platform::Exit(1);
}
