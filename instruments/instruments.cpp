// Stand-in until the instrument sequences land.
#include "instruments/instruments.h"

int16_t BoardDescriptor = 0;
int16_t PowerSupplyDescriptor = 0;
int16_t DmmDescriptor = 0;
ShortText LastScannerCommand;

bool InitInstruments() { return true; }
void ReadTemperature(ShortText& text) { text = "+2.20000E+01"; }
void ReadExtraTemperatures(std::array<ShortText, 5>& texts) { texts.fill("+2.20000E+01"); }
void ReadVoltageDrops(ShortText& cableText, ShortText& shuntText) {
  cableText = "+1.00000E+00";
  shuntText = "+1.00000E-02";
}
void MeasureCurrent(ShortText& text) { text = "1.000"; }
void SetCurrent(MeasurementQuantity) {}
void ReleaseInstruments() {}
void ClearPowerSupply() {}
bool PowerSupplyCleared() { return true; }
bool InstrumentsSetUp() { return false; }
bool ClearPowerSupplyBeforeExit() { return true; }
void ResetInstrumentsModule() {
  BoardDescriptor = PowerSupplyDescriptor = DmmDescriptor = 0;
  LastScannerCommand.clear();
}
