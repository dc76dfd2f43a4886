// Stand-in until the event log lands.
#include "core/event_log.h"

#include "platform/platform.h"

namespace {
bool pending_file_error = false;
}

void OpenEventLog() {}
void fWriteEvent(const ShortText& text) {
  for (int i = 9; i > 0; --i) State.LastActions[i] = State.LastActions[i - 1];
  State.LastActions[0] = std::to_string(State.MeasurementTime) + ";" + TimeText() + " - " + text;
}
void fWrite(Seconds, const ShortText&) {}
void AskPersonalFile() {}
ShortText TimeText() {
  platform::TimeOfDay t = platform::GetTime();
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.hour % 100, t.minute % 100);
  return buffer;
}
ShortText DateText() {
  platform::Date d = platform::GetDate();
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}
std::string ColumnHeaderLine() {
  return "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
         "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
         "Resistance;";
}
void SetPendingFileError() { pending_file_error = true; }
bool TakePendingFileError() {
  bool was = pending_file_error;
  pending_file_error = false;
  return was;
}
void ResetEventLogModule() { pending_file_error = false; }
