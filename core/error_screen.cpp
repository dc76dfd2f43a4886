#include "core/error_screen.h"

#include "instruments/instruments.h"
#include "measurement/tick_service.h"
#include "platform/platform.h"

namespace {

bool without_waiting = false;

// Without a terminal nobody can answer, nor while the program is ending.
bool SomeoneCanAnswer() { return platform::HasTerminal() && !without_waiting; }

const char kPrefix[] = "\xC4\x3E\xAF\x20";  // "─>» " in code page 437

void DiscardWaitingKeys() {
  while (platform::KeyPressed()) platform::ReadKey();
}

// Nothing may outlive the process: no tick hook, and no heating current
// left on without a watchdog to guard it.
[[noreturn]] void EndProcess(int code) {
  if (InstrumentsSetUp()) ClearPowerSupplyBeforeExit();
  RemoveTickHook();
  platform::Exit(code);
}

}  // namespace

void ReportErrorsWithoutWaiting() { without_waiting = true; }
void ResetErrorScreenModule() { without_waiting = false; }

void ReportError(const ShortText& message, bool fatal) {
  platform::Delay(200);
  DiscardWaitingKeys();
  platform::SetTextColor(7);
  platform::SetBackground(0);
  platform::ClearScreen();
  if (fatal) {
    platform::WriteLn("fatal error! Programm aborted!");
    platform::WriteLn(kPrefix + message);
    platform::WriteLn(
        "Taste dr\x81"
        "cken...");
    // The screen may stand for hours before someone comes: the supply is
    // cleared before the wait, not after it.
    if (InstrumentsSetUp()) ClearPowerSupplyBeforeExit();
    // Without a terminal nobody can read it: the end comes at once.
    if (SomeoneCanAnswer()) platform::ReadKey();
    EndProcess(1);
  }
  platform::WriteLn("non-fatal error! Program can continue, but expect difficulties!");
  platform::WriteLn(kPrefix + message);
  platform::WriteLn("Press any Key or <x> to abort program");
  // Without a terminal the program goes on, as after any key: a
  // measurement left without a screen keeps measuring.
  const uint8_t key = SomeoneCanAnswer() ? platform::ReadKey() : ' ';
  if (key == 'x' || key == 'X') EndProcess(2);
  State.Redraw = true;
}
