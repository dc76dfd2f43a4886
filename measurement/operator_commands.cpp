// The operator's single-key commands, and the guarded start of a
// measurement: temperature check, extra temperatures, direction and range,
// the shortest interval, and a dry run of the whole sweep that the operator
// must confirm before anything is set on the instruments.
#include "measurement/operator_commands.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "console/dialog_kit.h"
#include "console/input_fields.h"
#include "core/number_text.h"
#include "core/real6.h"
#include "core/state.h"
#include "files/event_log.h"
#include "instruments/instruments.h"
#include "measurement/current_stepping.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "screens/personal_file_dialog.h"
#include "screens/settings_dialogs.h"

namespace {

constexpr int32_t kShortestInterval = 30;  // seconds
constexpr Seconds kFirstReadTime = 4;
constexpr Seconds kFirstChangeTime = 8;
constexpr Seconds kPostponeSeconds = 10;
constexpr long double kRangeTolerance = 1e-7L;
constexpr int32_t kLinesPerPage = 20;  // two lines per setting

using platform::colour::kBlack;
using platform::colour::kBlue;
using platform::colour::kLightGrey;
using platform::colour::kLightRed;

// A key without a character arrives as 0 and a scan code; the scan code is
// part of the same press and must not count as a second key.
uint8_t ReadOneKey() {
  const uint8_t key = platform::ReadKey();
  if (key == platform::key::kExtended && platform::KeyPressed()) platform::ReadKey();
  return key;
}

uint8_t UpperCase(uint8_t key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// ---- start ----

void ShowRangeDialog(const char* title, const char* hint) {
  DrawDialogFrame();
  platform::GotoXY(27, 10);
  platform::Write(title);
  platform::GotoXY(25, 14);
  platform::Write(hint);
}

// Until the value is not 0: a zero maximum or step is asked again.
void AskNonZero(const char* title, const char* hint, MeasurementQuantity& value) {
  ShowRangeDialog(title, hint);
  while (value == 0) InputReal(27, 12, value);
}

// Whole number of steps, to within the tolerance, on the quotient as it is
// stored. A negative quotient (maximum below minimum, or a negative step)
// would start a sweep that never meets its bound, so it does not fit.
bool RangeFits() {
  const long double span = static_cast<long double>(State.MaximumCurrent) - State.MinimumCurrent;
  const double q = RoundToReal6(span / State.StepSize);
  if (q < 0) return false;
  const double fraction = q - std::trunc(q);
  return fraction <= kRangeTolerance;
}

void AskDirections() {
  State.Upwards = false;
  State.Downwards = false;
  while (!State.Upwards && !State.Downwards) {
    if (AskYesNo("Do you want to measure", "upwards?", AnswerYes)) {
      State.Upwards = true;
      fWriteEvent("Will measure upwards");
    }
    if (AskYesNo("Do you want to measure", "downwards?", AnswerYes)) {
      State.Downwards = true;
      fWriteEvent("Will measure downwards");
    }
  }
}

void AskRange() {
  for (;;) {
    State.MinimumCurrent = 0;
    State.MaximumCurrent = 0;
    State.StepSize = 0;
    ShowRangeDialog("Please enter", "minimum current value:");
    InputReal(27, 12, State.MinimumCurrent);
    AskNonZero("Please enter", "maximum current value:", State.MaximumCurrent);
    AskNonZero("Please enter the step", "size for next currents:", State.StepSize);
    if (RangeFits()) return;
    ShowMessage("your values do not fit together");
  }
}

void LogRange() {
  fWriteEvent("minimum current to be set: " + FixedForm(State.MinimumCurrent) + " A      " +
              "maximum current to be set: " + FixedForm(State.MaximumCurrent) + " A");
  fWriteEvent("Step size current: " + FixedForm(State.StepSize) + " A");
}

void BeginMeasurement() {
  State.ProgramState = "Start";
  State.FirstValue = true;
  // Set while Running is still false, so the tick cannot count into it.
  State.MeasurementTime = 0;
  State.Running = true;
  State.NextChangeTime = kFirstChangeTime;
  State.NextReadTime = kFirstReadTime;
  State.Redraw = true;
  fWriteEvent("User " + Info.UserName + " startet a new Measurement! Date: " + DateText());
}

void StartMeasurement() {
  if (State.PresentCableTemperature > Info.MaxCableTemperature) {
    ShowMessage("Temperature too high!!");
    return;
  }
  AskExtraTemperatures();
  AskDirectionAndRange();
  while (Info.MeasureInterval < kShortestInterval) {
    ShowMessage("Measure intervall must be greater then 30s!");
    AskInterval();
  }
  if (!PreviewMeasurement()) {
    fWriteEvent("User " + Info.UserName + " did not confirm Preview!");
    return;
  }
  AskPersonalFile();
  AskEnvironmentTemperature();
  BeginMeasurement();
}

// ---- stop and quit ----

void StopMeasurement() {
  if (!AskYesNo("Do you really want to", "stop the measurement?", AnswerNo)) return;
  SetCurrent(0);
  State.Running = false;
  fWriteEvent("Measurement Stoped!");
  State.ProgramState = "Idle";
  State.Redraw = true;
}

void Quit() {
  if (State.Running &&
      !AskYesNo("Quit Program although a", "Measurement is in progress?", AnswerNo))
    return;
  State.QuitRequested = true;
}

void ShuntResistance() {
  if (State.Running)
    ShowMessage("Sorry, Measurement in Progress");
  else
    AskShuntResistance();
}

void StartOrStop() {
  if (State.Running)
    StopMeasurement();
  else
    StartMeasurement();
}

// ---- preview ----

void WritePreviewSetting(int32_t& total) {
  platform::WriteLn("Setting Current to: " + FixedForm(State.CurrentlyWantedCurrent));
  const int32_t dwell = RoundHalfEven(ComputeDwellTime());
  total += dwell;
  platform::SetTextColor(kLightRed);
  platform::WriteLn("           Waiting now: " + IntText(dwell) + " seconds");
  platform::SetTextColor(kLightGrey);
}

void WritePreviewSummary(int32_t total) {
  platform::SetTextColor(kLightRed);
  platform::WriteLn("Expected measurement time: " + IntText(total) + " seconds,       or " +
                    FixedText(static_cast<long double>(total) / 60 / 60, 8, 2) + " hours");
  platform::SetTextColor(kLightGrey);
}

}  // namespace

void HandleKey() {
  switch (UpperCase(ReadOneKey())) {
    case 'M':
      AskMaxTemperature();
      break;
    case 'N':
      AskAmountOfValues();
      break;
    case 'H':
      ShuntResistance();
      break;
    // The help line says 100 s; the key adds 10 s.
    case 'A':
      State.NextChangeTime += kPostponeSeconds;
      break;
    case 'U':
      AskUserName();
      break;
    case 'V':
      AskClock();
      break;
    case 'I':
      AskInterval();
      break;
    case 'S':
      StartOrStop();
      break;
    case 'X':
      Quit();
      break;
    default:
      break;
  }
}

void AskDirectionAndRange() {
  AskDirections();
  AskRange();
  LogRange();
  ConfirmationTone();
}

bool PreviewMeasurement() {
  platform::DiscardWaitingKeys();
  platform::SetTextColor(kLightGrey);
  platform::SetBackground(kBlue);
  platform::ClearScreen();
  State.CurrentlyWantedCurrent = 0;
  const bool upwards = State.Upwards;
  const bool downwards = State.Downwards;
  int32_t total = 0;
  int32_t lines = 0;
  platform::WriteLn("Starting virtual Measurement...");
  State.FirstValue = true;
  while (CalculateNewCurrent()) {
    if (lines >= kLinesPerPage) {
      WaitKeyFooter();
      lines = 0;
      platform::ClearScreen();
    }
    lines += 2;
    WritePreviewSetting(total);
  }
  WritePreviewSummary(total);
  WaitKeyFooter();
  platform::SetTextColor(kLightGrey);
  platform::SetBackground(kBlack);
  const bool answer = AskYesNo("Do you go confirm", "with the values?", AnswerYes);
  platform::ClearScreen();
  State.CurrentlyWantedCurrent = 0;
  State.Upwards = upwards;
  State.Downwards = downwards;
  platform::SetTextColor(kLightGrey);
  platform::SetBackground(kBlack);
  return answer;
}

void WaitKeyFooter() {
  platform::DiscardWaitingKeys();
  platform::GotoXY(1, 24);
  platform::Write(std::string(platform::kColumns, '-'));
  platform::GotoXY(1, 25);
  platform::Write("Press any key to continue");
  ReadOneKey();
}
