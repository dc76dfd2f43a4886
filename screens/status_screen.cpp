// The status screen: drawn whole from the state every time, never in parts.
// The cell screen underneath sends only what changed, so a redraw every
// second costs little and does not flicker.
#include "screens/status_screen.h"

#include <cstdint>
#include <string>

#include "core/number_text.h"
#include "core/state.h"
#include "files/event_log.h"
#include "platform/display.h"
#include "platform/keys.h"

namespace {

using platform::colour::kBlack;
using platform::colour::kLightBlue;
using platform::colour::kLightGrey;
using platform::colour::kLightRed;

const char* const kHelpLine1 =
    "<s> start/stop measurement   <n> set values in output file      <a> add 100 s ";
const char* const kHelpLine2 =
    "<u> change User  <h> Shunt resistance <m> set max temp. <i> MeasInt   <x> Exit";

// Seconds counters are subtracted as signed 32-bit values (wrapping, never
// undefined), as the main loop compares them.
std::string SecondsUntil(Seconds due, Seconds now) {
  const auto difference =
      static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(now));
  return IntText(difference);
}

void BoxLine(int row) {
  platform::GotoXY(1, row);
  platform::Write(std::string(platform::kColumns, '\xC4'));
}

void DrawFrame() {
  platform::Write("Aktueller Benutzer: " + Info.UserName);
  platform::WriteLn();
  platform::GotoXY(57, 1);
  platform::Write("Systemuhrzeit: " + TimeText());
  BoxLine(2);
  BoxLine(23);
  platform::GotoXY(1, 24);
  platform::Write(kHelpLine1);
  platform::GotoXY(1, 25);
  platform::Write(kHelpLine2);
}

void DrawProgramState() {
  platform::GotoXY(1, 3);
  platform::SetTextColor(kLightRed);
  platform::WriteLn("Present program state: " + State.ProgramState);
  platform::SetTextColor(kLightGrey);
}

void DrawCounters() {
  platform::WriteLn("Measurement Time in seconds: " + IntText(State.MeasurementTime));
  platform::WriteLn("Time in Seconds until reading out measurement-values: " +
                    SecondsUntil(State.NextReadTime, State.MeasurementTime));
  platform::WriteLn("Time in Seconds until setting next Current-Value: " +
                    SecondsUntil(State.NextChangeTime, State.MeasurementTime));
}

void DrawPresentValues() {
  platform::WriteLn("Currently Wanted Current: " + FixedText(State.CurrentlyWantedCurrent, 6, 2));
  platform::WriteLn("PresentShuntVoltage: " + State.ShuntVoltageText + " V ; " +
                    "PresentCableVoltage: " + State.CableVoltageText + " V ; ");
  platform::WriteLn("PresentCurrentByPowerSup: " + State.CurrentByPowerSupText +
                    " A ; PresentCurrentByDMM: " + FixedText(State.PresentCurrentByDMM, 12, 6) +
                    " A");
  platform::WriteLn("PresentVarnotherm: " + FixedText(State.PresentPower, 8, 2) + " W ; " +
                    "PresentCableResistance: " + FixedText(State.PresentCableResistance, 10, 5) +
                    " OHM");
}

void DrawSettings() {
  platform::WriteLn("Shunt Resistance: " + FixedText(Info.ShuntResistance, 14, 7) + " OHM");
  platform::WriteLn("T0: " + FixedText(Info.T0, 6, 2) + " deg C");
  platform::WriteLn("Present Cable Temperature: " + FixedText(State.PresentCableTemperature, 6, 2) +
                    " deg C");
  platform::WriteLn("Maximum cable surface temperature: " +
                    FixedText(Info.MaxCableTemperature, 6, 1) + " Deg Celsius");
  platform::WriteLn();
}

// The five newest events, the oldest of them first.
void DrawLastActions() {
  platform::SetTextColor(kLightBlue);
  platform::WriteLn("Die Letzten 5 Aktionen:");
  platform::WriteLn();
  for (size_t entry = 5; entry-- > 0;) platform::WriteLn(State.LastActions[entry]);
}

}  // namespace

void ShowStatusScreen() {
  platform::ClearScreen();
  platform::SetBackground(kBlack);
  platform::SetTextColor(kLightGrey);
  DrawFrame();
  DrawProgramState();
  DrawCounters();
  DrawPresentValues();
  DrawSettings();
  DrawLastActions();
  platform::SetTextColor(kLightGrey);
  State.Redraw = false;
  // On the first character of the program state.
  platform::GotoXY(24, 3);
}
