// The read-out cycle. ReadBusy keeps the main flow's read-out and the
// watchdog's temperature reading apart: both use the bus and the scanner.
#include "measurement/readout.h"

#include "core/number_text.h"
#include "core/real6.h"
#include "files/event_log.h"
#include "instruments/instruments.h"
#include "measurement/watchdog.h"
#include "platform/clock.h"
#include "platform/display.h"

namespace {

constexpr int kBusyPollMs = 10;

// Read-outs that have taken ReadBusy so far (wraps).
uint32_t ReadOutCount = 0;

// The number in an instrument's text; 0 and a conversion error otherwise.
MeasurementQuantity NumberIn(const ShortText& text) {
  double value = 0;
  if (!TextToNumber(text, value)) State.ValErrors |= ConversionError;
  return value;
}

// The bus calls between a stretch's waits take time too: a check that
// falls due this soon after the waits would still find the stretch going on.
constexpr int kCallsMarginMs = 1000;

// The scanner is on the thermocouple inputs: the cable's own input is one
// more of them.
void TemperatureBeforeExtraInput() {
  TakeTemperatureWithinReadOut(ExtraTemperatureWaitMs() + kCallsMarginMs);
}

void WaitWhileReadBusy() {
  while (State.ReadBusy) platform::Delay(kBusyPollMs);
}

// Current through the shunt, cable resistance and power; -1.0 marks a
// value that cannot be derived.
void DeriveQuantities() {
  if (Info.ShuntResistance > 0)
    State.PresentCurrentByDMM =
        RoundToReal6(static_cast<long double>(State.PresentShuntVoltage) / Info.ShuntResistance);
  else
    State.PresentCurrentByDMM = -1.0;
  if (State.PresentCurrentByDMM > 0)
    State.PresentCableResistance = RoundToReal6(
        static_cast<long double>(State.PresentCableVoltage) / State.PresentCurrentByDMM);
  else
    State.PresentCableResistance = -1.0;
  State.PresentPower =
      RoundToReal6(static_cast<long double>(State.PresentCurrentByDMM) * State.PresentCableVoltage);
}

// An instrument's text as a field of a data row: a line end or a field
// separator inside it would split the row, so each becomes a blank.
ShortText RowField(ShortText text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == ';') c = ' ';
  return text;
}

}  // namespace

bool ReadCableTemperature() {
  if (State.ReadBusy)
    fWriteEvent("Software problem detected: parrallel access to gpib-interface! Delaying...");
  WaitWhileReadBusy();
  State.ReadBusy = true;
  const bool valid = ReadHeldCableTemperature();
  State.ReadBusy = false;
  return valid;
}

bool ReadHeldCableTemperature() {
  ReadTemperature(State.TemperatureText);
  double value = 0;
  const bool valid = TextToNumber(State.TemperatureText, value);
  if (!valid) State.ValErrors |= ConversionError;
  State.PresentCableTemperature = value;
  return valid;
}

void ReadAllValues(Seconds& ReadingTime) {
  State.ValErrors = 0;
  WaitWhileReadBusy();
  State.ReadBusy = true;
  ++ReadOutCount;
  MeasureCurrent(State.CurrentByPowerSupText);
  State.PresentCurrentByPowerSup = NumberIn(State.CurrentByPowerSupText);
  TakeTemperatureWithinReadOut(VoltageDropsWaitMs() + kCallsMarginMs);
  ReadVoltageDrops(State.CableVoltageText, State.ShuntVoltageText);
  ReadingTime = State.MeasurementTime;
  State.PresentCableVoltage = NumberIn(State.CableVoltageText);
  State.PresentShuntVoltage = NumberIn(State.ShuntVoltageText);
  DeriveQuantities();
  if (State.ExtraTemperatures)
    ReadExtraTemperatures(State.ExtraTemperatureTexts, &TemperatureBeforeExtraInput);
  State.ReadBusy = false;
  if (State.ValErrors & ConversionError) ShowValError();
}

void ShowValError() {
  if (State.ValErrors & ConversionError) platform::Write(" <<<<<<VAL ERROR>>>>>>>");
}

ShortText ComposeDataRow() {
  std::string row =
      RowField(State.TemperatureText) + ";" + FixedForm(State.CurrentlyWantedCurrent) + ";" +
      RowField(State.CurrentByPowerSupText) + ";" + ScientificText(State.PresentCurrentByDMM) +
      ";" + ScientificText(State.PresentPower) + ";" + RowField(State.ShuntVoltageText) + ";" +
      RowField(State.CableVoltageText) + ";" + ScientificText(State.PresentCableResistance);
  if (State.ExtraTemperatures)
    for (const ShortText& text : State.ExtraTemperatureTexts) row += ";" + RowField(text);
  return CutToShortText(std::move(row));
}

uint32_t ReadOutsBegun() { return ReadOutCount; }

void ReadOutAndLog() {
  Seconds reading_time = 0;
  ReadAllValues(reading_time);
  fWrite(reading_time, ComposeDataRow());
}
