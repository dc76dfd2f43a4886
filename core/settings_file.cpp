// Stand-in until the settings record lands.
#include "core/settings_file.h"

InfoRecordBytes EncodeInfoRecord(const InfoRecord&) { return InfoRecordBytes{}; }
void DecodeInfoRecord(const uint8_t*, int, InfoRecord&) {}
void LoadSettings() {
  Info.UserName = "Messplatz Nutzer";
  Info.AmountOfValues = 4;
  Info.MeasureInterval = 40;
  Info.T0 = -100;
  Info.Reserved1 = 1;
  Info.Reserved2 = 1;
  Info.Reserved3 = -1;
  Info.MaxCableTemperature = 100;
}
void UpdateFileInfo() {}
void MarkCleanExit() { Info.CleanExit = true; }
