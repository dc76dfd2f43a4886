#include "screens/settings_dialogs.h"

#include <string>

#include "console/dialog_kit.h"
#include "console/input_fields.h"
#include "core/number_text.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keys.h"
#include "platform/sound_and_lamps.h"

namespace {

using platform::key::kEsc;
constexpr int32_t kFewestValues = 1;
constexpr int32_t kMostValues = 20;
constexpr int32_t kValuesAfterNonsense = 4;

const char* const kAbbruch = "oder [Esc] f\x81r Abbruch";
const char* const kAbort = "or Press [Esc] to ABORT";

void WriteAt(int column, int row, const std::string& text) {
  platform::GotoXY(column, row);
  platform::Write(text);
}

// A fresh box with the title on row 10 and the hint on row 14.
void OpenEntryBox(int title_column, const char* title, int hint_column, const char* hint) {
  DrawDialogFrame();
  WriteAt(title_column, 10, title);
  WriteAt(hint_column, 14, hint);
}

std::string TemperatureText(MeasurementQuantity value) { return FixedText(value, 10, 5); }

// Hours and minutes right-aligned in two columns.
std::string TwoColumns(uint16_t value) {
  std::string text = IntText(value);
  return text.size() < 2 ? " " + text : text;
}

// The clock's rule: 24 (hours) or 60 (minutes) reads as 0, anything above
// it cancels the entry.
void ApplyClockLimit(uint16_t limit, uint16_t& value, bool& cancelled) {
  if (value == limit)
    value = 0;
  else if (value > limit)
    cancelled = true;
}

// One pass of the clock entry; the system time is set only when the whole
// entry was made and then confirmed by any key but Esc.
void EnterClock() {
  OpenEntryBox(27, "Bitte neue Uhrzeit eingeben:", 29, kAbbruch);
  WriteAt(38, 12, "__:__");
  bool cancelled = false;
  uint16_t hour = 0;
  InputTimeField(38, 12, 2, cancelled, hour);
  if (!cancelled) ApplyClockLimit(24, hour, cancelled);
  if (cancelled) return;
  WriteAt(38, 12, TwoColumns(hour) + ":__");
  uint16_t minute = 0;
  InputTimeField(41, 12, 2, cancelled, minute);
  if (!cancelled) ApplyClockLimit(60, minute, cancelled);
  if (cancelled) return;
  WriteAt(38, 12, TwoColumns(hour) + ":" + TwoColumns(minute));
  if (ReadKeyPress() == kEsc) return;
  platform::SetTime(platform::TimeOfDay{hour, minute, 10, 10});
  fWriteEvent("Neue Uhrzeit!");
  ConfirmationTone();
}

// The user name, shunt resistance, maximum temperature and interval share
// one loop: confirm with yes, or enter a value, log a change and ask again.
template <typename Question, typename Entry>
void ConfirmOrEdit(const char* line1, Question line2, Entry enter) {
  while (!AskYesNo(line1, line2(), AnswerYes)) {
    enter();
    UpdateFileInfo();
  }
}

void EnterUserName() {
  OpenEntryBox(25, "Bitte Geben Sie Ihren Namen ein:", 29, kAbbruch);
  ShortText name;
  InputText(26, 12, 30, false, name);
  if (name.empty()) return;
  Info.UserName = name;
  fWriteEvent("Neuer User: " + name);
  ConfirmationTone();
}

void EnterShuntResistance() {
  OpenEntryBox(27, "Please Enter Resistance in OHM", 29, kAbort);
  const MeasurementQuantity old = Info.ShuntResistance;
  InputReal(27, 12, Info.ShuntResistance);
  if (Info.ShuntResistance == old) return;
  fWriteEvent("New Shunt Resistance: " + ScientificText(Info.ShuntResistance) + " OHM");
  ConfirmationTone();
}

void EnterMaxTemperature() {
  OpenEntryBox(27, "Please Enter temp. in deg. celsius", 25, kAbort);
  const MeasurementQuantity old = Info.MaxCableTemperature;
  InputReal(27, 12, Info.MaxCableTemperature);
  if (Info.MaxCableTemperature == old) return;
  fWriteEvent("New maximum cable surface temperature: " +
              TemperatureText(Info.MaxCableTemperature) + " deg C");
  ConfirmationTone();
}

void EnterInterval() {
  OpenEntryBox(27, "Please enter time in seconds:", 29, kAbbruch);
  const int32_t old = Info.MeasureInterval;
  InputInteger(38, 12, 4, Info.MeasureInterval);
  if (Info.MeasureInterval == old) return;
  fWriteEvent("New MeasureIntervall!");
  ConfirmationTone();
}

// Yes on an amount from 1 to 20 ends the dialog; an amount outside that
// range becomes 4 after the message, and the question comes again.
bool SettleAmountOfValues() {
  int32_t amount = Info.AmountOfValues;
  const bool confirmed = AskYesNo("Amount of values in your file?",
                                  IntText(Info.AmountOfValues) + " values", AnswerYes);
  if (!confirmed) {
    OpenEntryBox(27, "Please enter amount of values", 25, kAbort);
    InputInteger(27, 12, 2, amount);
  }
  if (amount >= kFewestValues && amount <= kMostValues) {
    Info.AmountOfValues = amount;
    return confirmed;
  }
  Info.AmountOfValues = kValuesAfterNonsense;
  ShowMessage("This makes no sense!");
  return false;
}

}  // namespace

void AskClock() {
  while (!AskYesNo("Ist die Uhrzeit korrekt?", TimeText(), AnswerYes)) {
    EnterClock();
    UpdateFileInfo();
  }
}

void AskUserName() {
  ConfirmOrEdit(
      "Ist das Ihr Benutzername?", [] { return "> " + Info.UserName + " <"; }, EnterUserName);
}

void AskShuntResistance() {
  ConfirmOrEdit(
      "Is this the actual shunt resistance?", [] { return ScientificText(Info.ShuntResistance); },
      EnterShuntResistance);
}

void AskMaxTemperature() {
  ConfirmOrEdit(
      "Is this the maximum temperature?",
      [] { return TemperatureText(Info.MaxCableTemperature) + " deg C"; }, EnterMaxTemperature);
}

void AskInterval() {
  ConfirmOrEdit(
      "Is this the time between",
      [] { return "the measurements: " + IntText(Info.MeasureInterval) + " s"; }, EnterInterval);
}

void AskAmountOfValues() {
  while (!SettleAmountOfValues()) {
  }
  fWriteEvent("Amount of values in special output file: " + IntText(Info.AmountOfValues) +
              " values for each current setting.");
  ConfirmationTone();
  UpdateFileInfo();
}

void AskEnvironmentTemperature() {
  do {
    OpenEntryBox(27, "Please enter env. temp. in deg. C", 25, kAbort);
    InputReal(27, 12, Info.T0);
    UpdateFileInfo();
  } while (!AskYesNo("Is this present environment temp?", TemperatureText(Info.T0) + " deg C",
                     AnswerYes));
  fWriteEvent("Environment temperature: " + TemperatureText(Info.T0) + " deg C");
}

void AskExtraTemperatures() {
  platform::SetTextColor(platform::colour::kLightGrey);
  platform::SetBackground(platform::colour::kBlack);
  State.ExtraTemperatures = AskYesNo("Take additional", "temperature measurements?", AnswerYes);
}

void ConfirmationTone() {
  platform::Sound(1200);
  platform::Delay(80);
  platform::NoSound();
}
