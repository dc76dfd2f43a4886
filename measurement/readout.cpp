// Stand-in until the read-out cycle lands.
#include "measurement/readout.h"

#include "core/event_log.h"
#include "instruments/instruments.h"

void ReadCableTemperature() { ReadTemperature(State.TemperatureText); }
void ReadAllValues(Seconds& ReadingTime) {
  MeasureCurrent(State.CurrentByPowerSupText);
  ReadVoltageDrops(State.CableVoltageText, State.ShuntVoltageText);
  ReadingTime = State.MeasurementTime;
}
void ShowValError() {}
ShortText ComposeDataRow() { return State.TemperatureText; }
void ReadOutAndLog() {
  Seconds t = 0;
  ReadAllValues(t);
  fWrite(t, ComposeDataRow());
}
