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

// The one retry policy of the way out. An attempt that failed on a free bus
// counts on one counter for the whole way out; each share of it may add to
// that count: the normal quit one more attempt (a clear the bus lost is
// sent once more), the fatal screen five while it stands, the end five
// more. An attempt kept from going out by a bus call that outlasts its wait
// does not count: the fatal screen goes on trying as long as it stands (the
// call may be over before anyone comes), the end for as long as
// kWaitForTheBusAtExitMs, after which nothing guards the bench. Attempts are
// spaced by the clear's own bound, so one that waited that long for a busy
// bus is followed at once.
constexpr int kAttemptsAtTheQuit = 2;
constexpr int kAttemptsWhileTheScreenStands = 5;
constexpr int kAttemptsAtTheEnd = 5;
constexpr int64_t kWaitForTheBusAtExitMs = 300000;
constexpr int64_t kAsLongAsTheScreenStands = -1;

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
  // When the last attempt began.
  int64_t last_attempt_ms = 0;
  // The policy's count, and where the share under way gives up.
  int failed_on_a_free_bus = 0;
  int give_up_at = 0;
  int64_t bus_wait_ends_ms = kAsLongAsTheScreenStands;
  // The normal quit says only what became of its clear in the end.
  bool logs_each_attempt = true;
};
SafeEndState End;

[[noreturn]] void EndNow(int code);

// The one place the process ends.
[[noreturn]] void Leave(int code) { platform::Exit(code); }

void BeginShare(int attempts_on_a_free_bus, int64_t bus_wait_ms, bool logs_each_attempt) {
  End.give_up_at = End.failed_on_a_free_bus + attempts_on_a_free_bus;
  End.bus_wait_ends_ms =
      bus_wait_ms == kAsLongAsTheScreenStands ? bus_wait_ms : platform::MonotonicMs() + bus_wait_ms;
  End.logs_each_attempt = logs_each_attempt;
}

// After an attempt that failed: how long until the next one, or -1 when
// the share under way gives up.
int NextAttemptInMs() {
  const int64_t now = platform::MonotonicMs();
  if (BusKeptByACall()) {
    if (End.bus_wait_ends_ms != kAsLongAsTheScreenStands && now >= End.bus_wait_ends_ms) return -1;
  } else if (End.failed_on_a_free_bus >= End.give_up_at) {
    return -1;
  }
  const int64_t due = End.last_attempt_ms + EmergencyClearBoundMs();
  return static_cast<int>(std::max<int64_t>(0, due - now));
}

// The one clear of the way out, where current may flow: true when the
// supply is safe. A clear that went out only after one that did not is
// logged when it did.
bool ClearOnce() {
  if (!SupplyMayCarryCurrent()) return true;
  End.last_attempt_ms = platform::MonotonicMs();
  End.attempt_in_progress = true;
  ClearPowerSupply();
  End.attempt_in_progress = false;
  const bool cleared = PowerSupplyCleared();
  if (!cleared && !BusKeptByACall()) ++End.failed_on_a_free_bus;
  if (End.logs_each_attempt && cleared && End.clear_failed_before)
    fWriteEvent("Power supply cleared");
  if (End.logs_each_attempt && !cleared && !End.clear_failed_before)
    fWriteEvent("Power supply could not be cleared yet - trying again");
  End.clear_failed_before = !cleared;
  if (End.end_after_attempt >= 0 && !End.ending) EndNow(End.end_after_attempt);
  return cleared;
}

// While the fatal screen stands, its last line follows every attempt.
bool TellOnTheFatalScreen(bool safe) {
  TellClearState(safe ? ClearState::Cleared : ClearState::TryingAgain);
  return safe;
}

// After an attempt that failed, the next ones as the policy allows;
// wait_before is true when the share under way is to stop trying.
bool KeepTrying(bool safe, bool (*wait_before)(int ms)) {
  while (!safe) {
    const int ms = NextAttemptInMs();
    if (ms < 0 || wait_before(ms)) return false;
    safe = TellOnTheFatalScreen(ClearOnce());
  }
  return true;
}

bool JustWait(int ms) {
  platform::Delay(ms);
  return false;
}

// The fatal screen's share. Nothing outlives the process, no tick hook
// and no heating current without a watchdog to guard it.
bool MakeBenchSafeWhileTheScreenStands(bool (*wait_before)(int ms), void (*after_first)(bool)) {
  RemoveTickHook();
  BeginShare(kAttemptsWhileTheScreenStands, kAsLongAsTheScreenStands, true);
  const bool safe = ClearOnce();
  after_first(safe);
  return KeepTrying(safe, wait_before);
}

// The end's share: a clear kept from going out by a bus call that outlasts
// its wait is tried again rather than leave the current on.
bool MakeBenchSafeBeforeExit() {
  RemoveTickHook();
  BeginShare(kAttemptsAtTheEnd, kWaitForTheBusAtExitMs, true);
  return KeepTrying(TellOnTheFatalScreen(ClearOnce()), &JustWait);
}

// The normal quit's share, with the watchdog still running: it guards
// until the clear is proven.
bool ClearAtTheQuit() {
  BeginShare(kAttemptsAtTheQuit, kWaitForTheBusAtExitMs, false);
  return KeepTrying(ClearOnce(), &JustWait);
}

void EndNow(int code) {
  End.ending = true;
  // A log that cannot be written must not hold the end at an error screen.
  ReportErrorsWithoutWaiting();
  if (!MakeBenchSafeBeforeExit()) {
    TellClearState(ClearState::GaveUp);
    fWriteEvent("Power supply could not be cleared at exit!");
  }
  Leave(code);
}

// A crash must not leave the heating current on without a watchdog: the
// supply gets its device clear where that can still be done.
void ClearSupplyOnCrash() {
  // The crash ends the program: a stop or a lost terminal that reaches a
  // wait point of its clear starts no second end.
  End.ending = true;
  platform::SetTickHandler(nullptr);
  RemoveTickHook();
  ClearOnce();
}

}  // namespace

void BoundTheCrashClear() {
  platform::SetCrashHandler(&ClearSupplyOnCrash, EmergencyClearBoundMs());
}

void InstallSafeEnd() {
  End = SafeEndState{};
  InstallProgramEnd(ProgramEndHooks{&MakeBenchSafeWhileTheScreenStands, &EndNow});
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
  if (!cold) {
    // Nobody may leave believing the current is off when it is not; the
    // box that says so waits with the watchdog still guarding.
    const bool cleared = ClearAtTheQuit();
    if (!cleared) {
      fWriteEvent("Power supply could not be cleared at exit!");
      ShowMessage("Power supply could not be cleared!");
    }
    StopWatchdog();
    // Unguarded now: a log that cannot be written must not hold the quit.
    if (!cleared) ReportErrorsWithoutWaiting();
    ReleaseInstruments();
  }
  fWriteEvent("Programm verlassen");
  MarkCleanExit();
  platform::ClearScreen();
  platform::WriteLn("Programm erfolgreich beendet. Danke.");
  platform::WriteLn("");
  platform::WriteLn("Erneutes Starten mit \"VARN<Enter>\"");
  platform::WriteLn("");
  Leave(0);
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
  Leave(1);
}
