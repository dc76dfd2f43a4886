#include "console/error_screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/dialog_kit.h"
#include "core/module_reset.h"
#include "core/program_end.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/process.h"

namespace {

struct ErrorScreenState {
  // The program is ending (a stop from outside): no screen waits.
  bool without_waiting = false;
  // A fatal screen stands: the program only waits for its end.
  bool fatal_shown = false;
  // A safety stop is under way: reports wait for the fatal screen.
  bool holding = false;
  std::vector<ShortText> held;
  // Lines stand below the message; the clear's state shown last.
  bool lines_below = false;
  ClearState clear_shown = ClearState::None;
};
ErrorScreenState Screen;

// Without a terminal nobody can answer, nor while the program is ending.
bool SomeoneCanAnswer() { return platform::HasTerminal() && !Screen.without_waiting; }

const char kPrefix[] = "\xC4\x3E\xAF\x20";  // "─>» " in code page 437

bool KeyOrTerminalGone() { return platform::KeyPressed() || !platform::HasTerminal(); }

const char* ClearStateText(ClearState state) {
  switch (state) {
    case ClearState::TryingAgain:
      return "Power supply not cleared yet - trying again";
    case ClearState::Cleared:
      return "Power supply cleared";
    case ClearState::GaveUp:
      return "Power supply could not be cleared!";
    case ClearState::None:
      break;
  }
  return "";
}

// A few lines at most: the screen must still show the clear's state.
constexpr size_t kMostHeldReports = 4;

void HoldReport(const ShortText& message) {
  if (Screen.held.size() < kMostHeldReports &&
      std::find(Screen.held.begin(), Screen.held.end(), message) == Screen.held.end())
    Screen.held.push_back(message);
  State.Redraw = true;
}

// What the stop could not write, told after its clear.
void ShowHeldReports() {
  for (const ShortText& message : Screen.held) {
    platform::WriteLn(kPrefix + message);
    Screen.lines_below = true;
  }
  Screen.held.clear();
}

// The screen may stand for hours before someone comes: the bench is made
// safe before the wait, and a clear that could not go out is tried again
// while the screen stands, as often as the end allows (the end counts the
// attempts). What the stop could not write comes after the first attempt,
// the clear's state last. Without a terminal nobody can read it: the end
// comes at once (a terminal lost while the screen stands ends it too).
bool SomeoneCameOrNobodyCan(int ms) {
  return !SomeoneCanAnswer() || platform::WaitUntil(&KeyOrTerminalGone, ms);
}

void TellTheFirstAttempt(bool safe) {
  ShowHeldReports();
  TellClearState(safe ? ClearState::Cleared : ClearState::TryingAgain);
}

void WaitAtFatalScreen() {
  Screen.fatal_shown = true;
  if (!MakeBenchSafe(&SomeoneCameOrNobodyCan, &TellTheFirstAttempt))
    TellClearState(ClearState::GaveUp);
  if (SomeoneCanAnswer()) ReadKeyPress();
}

void ShowScreen() {
  platform::Delay(200);
  platform::DiscardWaitingKeys();
  platform::SetTextColor(platform::colour::kLightGrey);
  platform::SetBackground(platform::colour::kBlack);
  platform::ClearScreen();
}

}  // namespace

void ReportErrorsWithoutWaiting() { Screen.without_waiting = true; }
void HoldReportsForTheFatalScreen() { Screen.holding = true; }

// A clear that went out at once, with nothing else below the message,
// needs no line: the screen as it always was.
void TellClearState(ClearState state) {
  if (!Screen.fatal_shown || state == ClearState::None || state == Screen.clear_shown) return;
  const bool first = Screen.clear_shown == ClearState::None;
  Screen.clear_shown = state;
  if (first && state == ClearState::Cleared && !Screen.lines_below) return;
  platform::WriteLn(ClearStateText(state));
  Screen.lines_below = true;
}
void ResetErrorScreenModule() { Screen = ErrorScreenState{}; }

bool FatalErrorShown() { return Screen.fatal_shown; }

void ReportFatalError(const ShortText& message, const ShortText& cause) {
  // After the end the screen is gone: what ended the program stays
  // readable in the shell that started it.
  platform::SayAtExit("fatal error: " + message);
  if (!cause.empty()) platform::SayAtExit(cause);
  ShowScreen();
  platform::WriteLn("fatal error! Programm aborted!");
  platform::WriteLn(kPrefix + message);
  if (!cause.empty()) platform::WriteLn("    " + cause);
  platform::WriteLn(
      "Taste dr\x81"
      "cken...");
  WaitAtFatalScreen();
  EndProgram(1);
}

void ReportError(const ShortText& message, bool fatal) {
  if (fatal) ReportFatalError(message, "");
  // A fatal screen stands: the program only waits for its end, and a file
  // that cannot be written then must not cover the screen or hold the end.
  if (Screen.fatal_shown) return;
  if (Screen.holding) {
    HoldReport(message);
    return;
  }
  ShowScreen();
  platform::WriteLn("non-fatal error! Program can continue, but expect difficulties!");
  platform::WriteLn(kPrefix + message);
  platform::WriteLn("Press any Key or <x> to abort program");
  // Without a terminal the program goes on, as after any key: a
  // measurement left without a screen keeps measuring.
  const uint8_t key = SomeoneCanAnswer() ? ReadKeyPress() : ' ';
  if (key == 'x' || key == 'X') {
    platform::SayAtExit("ended with x at the error: " + message);
    EndProgram(2);
  }
  State.Redraw = true;
}

namespace {
const ModuleReset kReset(&ResetErrorScreenModule);
}  // namespace
